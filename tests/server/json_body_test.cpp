// The JSON body reader through the real server: a route reading a record of four fields.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/answer.h"
#include "server/json_body.h"
#include "server_fixture.h"

namespace tickreel::server {
namespace {

// Posts JSON bodies to a small echo route and checks how the body reader fills a record or
// refuses. The route lists its fields, and the reader calls back with an index into that list for
// each value it meets. A body may be an object with its fields in any order or an array in the
// listed order; both go through the same callback. Refusals fall into three groups: 415 for the
// content type, 400 for text that isn't JSON, 422 for JSON of the wrong shape.
struct Request {
    std::uint64_t snapshot = 0;
    double start = 0;
    double end = 0;
    std::optional<std::string> title;
};

// The order is part of the contract: a field's place here is its case number in echo_route and its
// place in the array form. The flag says whether it must be present, so a missing end is refused
// while a missing title is not.
constexpr json::Field kFields[] = {{"snapshot", true}, {"start", true}, {"end", true}, {"title", false}};

// Answers the record it read back as "snapshot start end title".
void echo_route(RouteTable& table) {
    table.post("/echo", [](const Call& call, httplib::Response& response) {
        Request request;
        auto refusal = read_json_body(call, {"Request", kFields}, [&](json::Reader& r, std::size_t i) -> Status {
            switch (i) {
                case 0: {
                    auto v = json::read_unsigned(r, UINT64_MAX, "u64");
                    if (!v) return std::unexpected(v.error());
                    request.snapshot = *v;
                    return {};
                }
                // Start and end are read alike; the index picks the member.
                case 1:
                case 2: {
                    auto v = json::read_f64(r);
                    if (!v) return std::unexpected(v.error());
                    (i == 1 ? request.start : request.end) = *v;
                    return {};
                }
                default: {
                    // A null title counts as none: take_null says whether it found one, and text
                    // is read only if it didn't. Thus "title":null is answered with "-".
                    auto null = r.take_null();
                    if (!null) return std::unexpected(null.error());
                    if (*null) return {};
                    auto v = json::read_text(r);
                    if (!v) return std::unexpected(v.error());
                    request.title = *v;
                    return {};
                }
            }
        });
        // A refusal can come after some fields were filled, so the half-read record must not be
        // echoed.
        if (refusal) return answer_refusal(response, *refusal);
        // fmt prints whole doubles without a fraction, so start 0.5 and end 2 come out as "0.5 2".
        answer_text(
            response, 200,
            fmt::format("{} {} {} {}", request.snapshot, request.start, request.end, request.title.value_or("-")));
    });
}

TEST(JsonBody, ContentTypesThatCountAsJson) {
    // Letter case, parameters and surrounding spaces don't matter. A +json suffix counts when a
    // name stands before the plus, so application/+json fails, and text/json fails for its main
    // type.
    struct Case {
        const char* type;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"Application/JSON; charset=utf-8", true},
        {"application/vnd.api+json", true},
        {" application/json ", true},
        {"application/+json", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"text/plain", false},
        {"", false},
        {"application/x-www-form-urlencoded", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.type), c.json) << c.type;
}

TEST(JsonBody, RefusesEachWayWithItsStatusAndReadsBothForms) {
    testing::ServerFixture fx({echo_route});
    // Column 24 in the missing-field answer is the closing brace of a 24-character body. The
    // unknown field x is skipped, array and all. A blank body is a syntax error (400), while a
    // lone string is valid JSON of the wrong type (422).
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        int status;
        std::string answer;  // the whole answer, or its beginning when it ends in "…"
    } cases[] = {
        {std::nullopt, R"({"snapshot":1,"start":0,"end":2})", 415, std::string(kNotJsonContent)},
        {"text/plain", R"({"snapshot":1,"start":0,"end":2})", 415, std::string(kNotJsonContent)},
        {"application/json", R"({"snapshot":1,"start":0.5,"end":2})", 200, "1 0.5 2 -"},
        {"application/json; charset=utf-8", R"({"end":2,"title":"Zul","start":1,"x":[1],"snapshot":3})", 200,
         "3 1 2 Zul"},
        {"application/json", R"([4, 1.5, 9, "T"])", 200, "4 1.5 9 T"},
        {"application/json", R"([4, 1.5, 9])", 200, "4 1.5 9 -"},
        {"application/json", R"({"snapshot":1,"start":0,"end":2,"title":null})", 200, "1 0 2 -"},
        {"application/json", "{\"snapshot\":1,", 400, "Failed to parse the request body as JSON: …"},
        {"application/json", "  ", 400, "Failed to parse the request body as JSON: …"},
        {"application/json", R"({"snapshot":1,"start":0})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `end` at line 1 column 24"},
        {"application/json", R"({"snapshot":"1","start":0,"end":2})", 422,
         "Failed to deserialize the JSON body into the target type: invalid type: string \"1\", expected u64 …"},
        {"application/json", R"({"snapshot":1,"start":0,"end":2,"end":3})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `end` …"},
        {"application/json", R"([4, 1.5])", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 2, expected struct Request with 4 "
         "elements …"},
        {"application/json", R"([4, 1.5, 9, "T", 5])", 422,
         "Failed to deserialize the JSON body into the target type: trailing characters …"},
        {"application/json", R"("text")", 422,
         "Failed to deserialize the JSON body into the target type: invalid type: string \"text\", expected struct "
         "Request …"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers;
        // A case without a type sends no Content-Type header at all, which is refused just like
        // text/plain.
        if (c.content_type) headers.push_back("Content-Type: " + *c.content_type);
        auto reply =
            testing::raw_request(fx.port(), testing::request_text("POST", "/echo", fx.port(), headers, c.body));
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (c.answer.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its string size is cut off, not one
            // character.
            const std::string head = c.answer.substr(0, c.answer.size() - std::string("…").size());
            EXPECT_TRUE(reply.body.starts_with(head)) << c.body << " → " << reply.body;
        } else {
            EXPECT_EQ(reply.body, c.answer) << c.body;
        }
        if (c.status != 200) {
            EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

}  // namespace
}  // namespace tickreel::server
