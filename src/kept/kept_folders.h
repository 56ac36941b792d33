// A saved replay's folder on disk: making and removing it, its playable footage, and the detail line
// shown under its title with the kill count and fight length read back out of it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "buffer/buffer.h"
#include "buffer/segment_names.h"
#include "kept/kept_meta.h"

namespace tickreel::kept {

// A new folder in `kept_folder` named by `time_ms`, or by it with "-2" … "-999" when taken: its id and path.
// The system's error number when all are taken (EEXIST) or making it failed for another reason (logged
// "Can't create {}: {}").
std::expected<std::pair<std::string, std::filesystem::path>, int> create_entry_folder(
    const std::filesystem::path& kept_folder, std::int64_t time_ms);
// Removes meta.json first, so a removal cut short looks unfinished to the next load; then the rest. A link
// in the entry's place is removed itself, never what it leads to.
Status remove_entry_folder(const std::filesystem::path& folder);
// The folder's name when its parent is the kept folder.
std::optional<std::string> id_from_path(const std::filesystem::path& kept_folder,
                                        const std::optional<std::filesystem::path>& path);

// The footage of an entry that can be played: the segments whose file names are saved-replay names.
std::vector<buffer::SnapshotSegment> entry_segments(const std::string& id, const std::filesystem::path& folder,
                                                    std::vector<buffer::Segment> segments);

// "KC 1,234 · 1:05.3 · new PB", each part only when known.
std::string detail_text(std::optional<std::int64_t> kc, std::optional<double> secs, bool pb);
// Completes an own entry: no boss key unless a boss; for a boss the key of its title, and the kill count
// and fight length of its detail line where they are absent.
KeptSummary kc_from_detail(KeptSummary summary);

}  // namespace tickreel::kept
