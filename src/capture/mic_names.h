// The names microphones were last seen with. A microphone that is unplugged leaves the sound server's
// list at once, yet the chosen one is still named to the user while it is away, in this run and after a
// restart: the names are kept in a file of the data folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pulse.h"

namespace tickreel::audio {

// The names are kept in `file` (data folder/microphone-names.json, an object of ids to names) from now on,
// starting with those it holds; a file that is missing or not such an object holds none.
void keep_microphone_names_in(const std::filesystem::path& file);

// Notes the name of each source in the server's list; a new or changed name is saved.
void remember_microphones(const std::vector<pulse::SourceInfo>& sources);

// The microphone's name: as the server gives it when it is in `sources`, else the one it was last seen
// with, else "Microphone".
std::string microphone_name(const std::vector<pulse::SourceInfo>& sources, const std::string& id);

}  // namespace tickreel::audio
