// The JSON body reader of the POST routes: the content type must be JSON (415), the text must be JSON (400)
// and the value must fit the route's record (422), each refused with the sentence every route shares. A
// record's values may also come as an array, in the record's declared order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/refusal.h"
#include "json/fields.h"
#include "json/reader.h"
#include "server/router.h"

namespace tickreel::server {

inline constexpr std::string_view kNotJsonContent = "Expected request with `Content-Type: application/json`";

// "application/json" or "application/…+json", parameters and letter case aside.
bool is_json_content_type(std::string_view content_type);

// Reads declared field `index`'s value from the reader.
using BodyFieldReader = std::function<Status(json::Reader&, std::size_t index)>;

// Reads the request's body as the record `shape`, handing each declared field's value to `read_field`.
// None when it fits, else the refusal to answer with.
std::optional<Refusal> read_json_body(const Call& call, const json::RecordShape& shape,
                                      const BodyFieldReader& read_field);

// Reads the request's body into `record` by the field table `fields`; `refuse_unknown` refuses keys the
// table doesn't declare.
template <typename T, typename... F>
std::optional<Refusal> read_json_body(const Call& call, std::string_view name, T& record,
                                      const std::tuple<F...>& fields, bool refuse_unknown = false) {
    const auto keys = json_text::declared_keys(fields);
    return read_json_body(call, {name, keys, refuse_unknown},
                          [&](json::Reader& r, std::size_t i) { return json_text::read_field_at(r, record, fields, i); });
}

// The body as a JSON value, for routes whose bodies are open-ended (settings): 415 without a JSON
// content type, 400 when it doesn't parse.
std::expected<nlohmann::json, Refusal> read_json_body(const Call& call);

// A stretch of a snapshot's timeline, with an optional text under `text_key` ("title", "label").
struct RangeBody {
    std::uint64_t snapshot = 0;
    double start = 0;
    double end = 0;
    std::optional<std::string> text;
};

// Reads {"snapshot", "start", "end", text_key} (or the array of the four) as the record `record`.
std::optional<Refusal> read_range_body(const Call& call, std::string_view record, std::string_view text_key,
                                       RangeBody& body);

// 422 for a body that parsed but lacks what the route needs; `reason` follows the shared sentence.
Refusal wrong_shape(std::string_view reason);

// Answers the refusal as the plain-text error.
void answer_refusal(httplib::Response& response, const Refusal& refusal);

}  // namespace tickreel::server
