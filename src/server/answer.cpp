/*
 * Fills in an httplib response for the local API: a bare status, a sentence of plain text, or JSON
 * made from a value or handed over as finished text.
 */
#include "server/answer.h"

#include <string>

#include "json/writer.h"

namespace tickreel::server {

void answer_empty(httplib::Response& response, int status) {
    response.status = status;
    response.body.clear();
}

void answer_text(httplib::Response& response, int status, std::string_view sentence) {
    response.status = status;
    response.set_content(std::string(sentence), "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& response, const nlohmann::json& value, int status) {
    response.status = status;
    response.set_content(json::dump(value), "application/json");
}

void answer_json_text(httplib::Response& response, std::string text) {
    response.status = 200;
    response.body = std::move(text);
    // set_header adds to a multimap instead of replacing, so an earlier Content-Type must go first
    // or the answer would carry two.
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", "application/json");
}

void answer_job_failure(httplib::Response& response, const Error& failure) {
    answer_text(response, 500, error_text(failure));
}

}  // namespace tickreel::server
