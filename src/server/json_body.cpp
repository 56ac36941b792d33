/*
 * Turns a request body into a typed record or a refusal that the route can answer with. The checks
 * run in a fixed order, content type, then syntax, then shape, and the first to fail decides the
 * status. The range reader only supplies a field table; the template in the header turns it into
 * the shape and field reader used here.
 */
#include "server/json_body.h"

#include "base/text.h"
#include "server/answer.h"

namespace tickreel::server {

namespace {

constexpr std::string_view kNotJsonText = "Failed to parse the request body as JSON: ";

bool says_json(const Call& call) {
    return call.http.has_header("Content-Type") && is_json_content_type(call.http.get_header_value("Content-Type"));
}

Status read_record_value(std::string_view body, const json::RecordShape& shape, const BodyFieldReader& read_field) {
    json::Reader reader(body, {.duplicates = json::Duplicates::keep_last});
    // Fields are stored as they are read, so a failure midway can leave the caller's record partly
    // filled.
    auto read = json::read_record_or_array(reader, shape, [&](std::size_t i) { return read_field(reader, i); });
    if (!read) return read;
    return reader.finish();
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
    // Without a ';' the find gives npos and substr keeps the whole text. "Application/LD+JSON;
    // charset=utf-8" becomes "application/ld+json", whose subtype "ld+json" passes below.
    const std::string essence = text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
    constexpr std::string_view kApplication = "application/";
    if (!essence.starts_with(kApplication)) return false;
    const std::string_view subtype = std::string_view(essence).substr(kApplication.size());
    // "+json" is five characters long, so the size check turns down a subtype with nothing before
    // the suffix.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::optional<Refusal> read_json_body(const Call& call, const json::RecordShape& shape,
                                      const BodyFieldReader& read_field) {
    if (!says_json(call)) return Refusal{415, std::string(kNotJsonContent)};
    // Syntax first, so that malformed text and a value of the wrong shape get their own statuses.
    if (auto syntax = json::parse(call.body, {.duplicates = json::Duplicates::keep_last}); !syntax) {
        return Refusal{400, std::string(kNotJsonText) + error_text(syntax.error())};
    }
    // The same text is read a second time, now against the shape, with the same rule for duplicate
    // keys as the syntax pass, so both passes see the same values.
    if (auto fits = read_record_value(call.body, shape, read_field); !fits) {
        return wrong_shape(error_text(fits.error()));
    }
    return std::nullopt;
}

std::expected<nlohmann::json, Refusal> read_json_body(const Call& call) {
    if (!says_json(call)) return std::unexpected(Refusal{415, std::string(kNotJsonContent)});
    auto value = json::parse(call.body, {.duplicates = json::Duplicates::keep_last});
    if (!value) return std::unexpected(Refusal{400, std::string(kNotJsonText) + error_text(value.error())});
    return std::move(*value);
}

std::optional<Refusal> read_range_body(const Call& call, std::string_view record, std::string_view text_key,
                                       RangeBody& body) {
    using json_text::Field;
    using json_text::required;
    // The order of this table is also the order of the values when the body is an array. Only the
    // text lacks the `required` mark.
    const std::tuple fields{Field{"snapshot", &RangeBody::snapshot, required},
                            Field{"start", &RangeBody::start, required}, Field{"end", &RangeBody::end, required},
                            Field{text_key, &RangeBody::text}};
    return read_json_body(call, record, body, fields);
}

Refusal wrong_shape(std::string_view reason) {
    return {422, "Failed to deserialize the JSON body into the target type: " + std::string(reason)};
}

void answer_refusal(httplib::Response& response, const Refusal& refusal) {
    answer_text(response, refusal.status, refusal.sentence);
}

}  // namespace tickreel::server
