// The drawings file "drawings.json": the buffer's in the data folder and each saved replay's in its folder.
// A list with no drawings has no file; a file that isn't a drawings file is set aside, never read again.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "drawings/drawing.h"

namespace tickreel::drawings {

inline constexpr const char* kDrawingsFile = "drawings.json";
inline constexpr const char* kUnreadableFile = "drawings.unreadable.json";

// {"v":1,"drawings":[...]} without white space, each drawing's keys in record order.
std::string drawings_text(std::span<const Drawing> list);

// Replaces `path` with the list (atomically), or deletes it for an empty list (a missing file is no failure).
Status write_drawings_file(const std::filesystem::path& path, std::span<const Drawing> list);

// The drawings of `path` whose ts lies in [0, max_ts], the first of each id, in the file's order. Never fails:
// a missing file is an empty list, an unreadable one is logged, one that isn't a drawings file is set aside
// as drawings.unreadable.json and logged, and the drawings left out are counted in one log line.
std::vector<Drawing> read_drawings_file(const std::filesystem::path& path, double max_ts);

// read_drawings_file of the folder's drawings.json, any moment from 0 up.
std::vector<Drawing> read_folder_drawings(const std::filesystem::path& folder);

}  // namespace tickreel::drawings
