#include "server/json_body.h"

#include <fmt/format.h>

#include "base/text.h"
#include "server/answer.h"

namespace tickreel::server {

bool is_json_content_type(std::string_view header) {
    const std::string type = text::ascii_lower(text::trim(header.substr(0, header.find(';'))));
    if (type == "application/json") return true;
    return type.starts_with("application/") && type.ends_with("+json");
}

std::expected<nlohmann::json, BodyRefusal> read_json_body(const Call& call) {
    if (!is_json_content_type(call.http.get_header_value("Content-Type")))
        return std::unexpected(BodyRefusal{415, "Expected request with `Content-Type: application/json`"});
    try {
        return nlohmann::json::parse(call.body);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(BodyRefusal{400, fmt::format("Failed to parse the request body as JSON: {}", e.what())});
    }
}

BodyRefusal wrong_shape(std::string_view reason) {
    return {422, fmt::format("Failed to deserialize the JSON body into the target type: {}", reason)};
}

void answer_refusal(httplib::Response& response, const BodyRefusal& refusal) {
    answer_text(response, refusal.status, refusal.sentence);
}

}  // namespace tickreel::server
