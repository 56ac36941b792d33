// A run's "sync.json": the clock correction measured (or estimated) for that run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::buffer {

// The stored correction of a sync.json text: an object whose "correctionMs" is an integer that
// fits a signed 64-bit number. Anything else means no stored correction.
std::optional<std::int64_t> parse_sync_json(std::string_view text);
std::optional<std::int64_t> read_sync_file(const std::filesystem::path& run_dir);

// {"correctionMs":N}, compact, no line feed.
std::string sync_json(std::int64_t correction_ms);
Status write_sync_file(const std::filesystem::path& run_dir, std::int64_t correction_ms);

}  // namespace tickreel::buffer
