// Small helpers for the three kinds of answer the local API gives.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::server {

// A bare status with an empty body (the guard's 403, the media routes' 404).
void answer_empty(httplib::Response& response, int status);
// A status with one English sentence as the whole body, "text/plain; charset=utf-8".
void answer_text(httplib::Response& response, int status, std::string_view sentence);
// 200 (or `status`) with the compact JSON text of `value`, "application/json".
void answer_json(httplib::Response& response, const nlohmann::json& value, int status = 200);
// 200 with JSON text written already, moved into the answer rather than copied: some are megabytes.
void answer_json_text(httplib::Response& response, std::string text);
// 500 with the text of a route job that threw or never ran.
void answer_job_failure(httplib::Response& response, const Error& failure);

}  // namespace tickreel::server
