// The names microphones were last seen with. A microphone that is unplugged leaves the sound server's
// list at once, yet the chosen one is still named to the user while it is away.
#pragma once

#include <string>
#include <vector>

#include "platform/pulse.h"

namespace tickreel::audio {

// Notes the name of each source in the server's list.
void remember_microphones(const std::vector<pulse::SourceInfo>& sources);

// The microphone's name: as the server gives it when it is in `sources`, else the one it was last seen
// with in this run, else "Microphone".
std::string microphone_name(const std::vector<pulse::SourceInfo>& sources, const std::string& id);

}  // namespace tickreel::audio
