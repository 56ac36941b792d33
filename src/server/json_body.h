// The local API's JSON body reader: the request must say it is JSON, and its body must parse.
#pragma once

#include <expected>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/router.h"

namespace tickreel::server {

// Why a body was refused: the status and the sentence the route answers with.
struct BodyRefusal {
    int status = 400;
    std::string sentence;
};

// "application/json", or any "application/…+json" type, parameters and letter case aside.
bool is_json_content_type(std::string_view header);

// The body as JSON: 415 without a JSON content type, 400 when it doesn't parse.
std::expected<nlohmann::json, BodyRefusal> read_json_body(const Call& call);

// 422 for a body that parsed but lacks what the route needs; `reason` follows the reader's sentence.
BodyRefusal wrong_shape(std::string_view reason);

// Answers a refusal as a plain-text sentence.
void answer_refusal(httplib::Response& response, const BodyRefusal& refusal);

}  // namespace tickreel::server
