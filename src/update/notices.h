// What the viewer told the user about a release (announced, bar hidden), and skipped versions.
#pragma once

#include <string_view>

#include "base/error.h"
#include "update/updates.h"

namespace tickreel::update {

// Records that the viewer told about the version on offer, or hid its bar. Refused with
// "Version {} isn't the update on offer".
Result<UpdateStatus> note_notice(Updates& updates, std::string_view version, bool hidden);

// Skips `version` (already trimmed): saves skippedVersion, drops the offer when it is that version and
// forgets it as the waiting version. Fails with the settings save's sentence, changing nothing.
Result<UpdateStatus> skip_version(Updates& updates, const std::string& version);

}  // namespace tickreel::update
