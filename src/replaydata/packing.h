// Fitting a replay data document within its caps (4,194,304 bytes of compact JSON, 458,752 gzipped): the
// document as it is when it fits, else with its inventory and gear changes thinned to the last of each
// ever wider time bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::replaydata {

inline constexpr std::size_t kMaxJsonBytes = 4'194'304;
inline constexpr std::size_t kMaxGzipBytes = 458'752;

struct Thinning {
    std::uint64_t rows_removed = 0;
    std::uint64_t rows_left = 0;
    std::int64_t bucket_ms = 0;
};

struct PackedReplayData {
    std::string gz_bytes;
    std::size_t json_len = 0;
    std::optional<Thinning> thinning;
};

// The document packed; the error is "it's too big (…)" when even one-minute buckets don't fit.
Result<PackedReplayData> thin_states(const nlohmann::json& document);

// The rows of `list` left when only the last of each run of neighbours in one bucket of `width_ms` stays.
nlohmann::json thin_rows(const nlohmann::json& list, std::int64_t width_ms);

}  // namespace tickreel::replaydata
