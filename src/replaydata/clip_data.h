// Where a clip's replay data lives: the gzip document and its small side file under the data folder's
// "clip-data", named by a hash of the clip's canonical path, and the test that the stored data belongs to
// the clip file as it is now and still lacks tick edges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::replaydata {

struct ClipDataPaths {
    std::filesystem::path document;  // clip-data/<h>.json.gz
    std::filesystem::path side;      // clip-data/<h>.json
};

// h is the first 16 bytes of the SHA-256 of the clip's path with its folder canonicalised, in lower-case
// hex; the path's letter case is kept, since two paths that differ in case are two files here.
ClipDataPaths clip_data_path(const std::filesystem::path& data_folder, const std::filesystem::path& clip);

// Deletes the side file, then the document; nothing is reported.
void remove_clip_data(const std::filesystem::path& data_folder, const std::filesystem::path& clip);

// The side file as a JSON value; the error is the read's or the parser's text.
Result<nlohmann::json> read_side_file(const std::filesystem::path& side);

// A JSON whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_i64(const nlohmann::json& v);

// The side file is format 1, written for the clip file at its present size, carries `origin` and `run`,
// and has no `tickEdges` key (of any value).
bool clip_data_lacks_tick_edges(const std::filesystem::path& data_folder, const std::filesystem::path& clip);

}  // namespace tickreel::replaydata
