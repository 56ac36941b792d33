// The lead move's files on disk and the program's log: what the import hands `fmp4::move_picture_lead`.
#pragma once

#include "capture/fmp4_lead.h"

namespace tickreel::fmp4 {

// Reads whole files, patches segments in place without truncating them, writes the init atomically, and
// logs to the program's log.
CutFiles& disk_cut_files();

// `move_picture_lead` over the files on disk.
std::optional<std::string> move_picture_lead(const std::filesystem::path& folder, std::string_view prefix,
                                             std::span<const std::string> segments, double lead_secs);

}  // namespace tickreel::fmp4
