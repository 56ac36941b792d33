// Query keys of the GET routes read as the query reader reads them: a key given twice is refused, a whole
// number must fit signed 64 bits, and a refusal is answered 400 "Failed to deserialize query string: …".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/router.h"

namespace tickreel::server {

// The reader's reason for refusing a whole-number text ("invalid digit found in string", …); none when
// the text is one.
std::expected<std::int64_t, std::string> parse_query_i64(std::string_view text);

std::expected<std::optional<std::string>, std::string> optional_query_text(const Call& call, const char* key);
std::expected<std::optional<std::int64_t>, std::string> optional_query_i64(const Call& call, const char* key);
std::expected<std::int64_t, std::string> required_query_i64(const Call& call, const char* key);

// A stretch of a snapshot's timeline in the query: "snapshot" and two times in seconds under `from_key`
// and `to_key` (any number text, NaN included: the route judges the range).
struct SnapshotRangeQuery {
    std::uint64_t snapshot = 0;
    double from = 0;
    double to = 0;
};
std::expected<SnapshotRangeQuery, std::string> read_snapshot_range_query(const Call& call, const char* from_key,
                                                                         const char* to_key);

void answer_query_refusal(httplib::Response& response, std::string_view reason);

}  // namespace tickreel::server
