/*
 * Reads numbers and texts from a request's query, returning either the value or the reason for
 * refusing it. The whole-number readers build on each other: required_query_i64 asks
 * optional_query_i64, which asks optional_query_text, and each passes a reason on unchanged. A
 * route hands that reason to answer_query_refusal, which makes it the 400 body.
 */
#include "server/query_fields.h"

#include <charconv>

#include <fmt/format.h>

#include "json/reader.h"
#include "server/answer.h"
#include "server/playlist.h"

namespace tickreel::server {

// The whole text must be the number: from_chars takes a leading "-" but no "+" or spaces, and
// "12a" is refused because it stops at the "a". A number below the range gets the "too large"
// reason too.
std::expected<std::int64_t, std::string> parse_query_i64(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
    if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected("invalid digit found in string");
    return value;
}

// Repeats are counted before the value is read, since reading it alone would quietly pick one of
// them.
std::expected<std::optional<std::string>, std::string> optional_query_text(const Call& call, const char* key) {
    const std::size_t count = query_key_count(call.http, key);
    if (count > 1) return std::unexpected(json::duplicate_field(key));
    if (count == 0 || !call.http.has_param(key)) return std::optional<std::string>();
    return call.http.get_param_value(key);
}

// Three outcomes: a reason, nothing when the key is absent, or the number. A key present with an
// empty text is refused by the parser, not treated as absent.
std::expected<std::optional<std::int64_t>, std::string> optional_query_i64(const Call& call, const char* key) {
    auto text = optional_query_text(call, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::int64_t>();
    auto value = parse_query_i64(**text);
    if (!value) return std::unexpected(value.error());
    return *value;
}

std::expected<std::int64_t, std::string> required_query_i64(const Call& call, const char* key) {
    auto value = optional_query_i64(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(json::missing_field(key));
    return **value;
}

namespace {

// from_chars also reads "inf" and "nan", so callers must expect values that aren't finite. A
// number beyond a double's range, such as 1e999, is refused like any malformed text.
std::expected<double, std::string> read_f64(const Call& call, const char* key) {
    auto text = query_text(call, key);
    if (!text) return std::unexpected(text.error());
    double value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::unexpected("invalid float literal");
    return value;
}

}  // namespace

// Keys are read in the order snapshot, from, to, and the first failure is the one reported.
std::expected<SnapshotRangeQuery, std::string> read_snapshot_range_query(const Call& call, const char* from_key,
                                                                         const char* to_key) {
    auto snapshot_text = query_text(call, "snapshot");
    if (!snapshot_text) return std::unexpected(snapshot_text.error());
    // parse_u64 gives no reason, so an empty or overflowing number gets the same one as a bad
    // digit. Unlike parse_query_i64 it takes a leading "+".
    auto snapshot = parse_u64(*snapshot_text);
    if (!snapshot) return std::unexpected("invalid digit found in string");
    auto from = read_f64(call, from_key);
    if (!from) return std::unexpected(from.error());
    auto to = read_f64(call, to_key);
    if (!to) return std::unexpected(to.error());
    return SnapshotRangeQuery{*snapshot, *from, *to};
}

void answer_query_refusal(httplib::Response& response, std::string_view reason) {
    answer_text(response, 400, fmt::format("Failed to deserialize query string: {}", reason));
}

}  // namespace tickreel::server
