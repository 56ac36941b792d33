// A request to the local API after cpp-httplib has read its head: the guard's verdict on its Host, Origin
// and Sec-Fetch-Site, the route table's match of its decoded path, and the query and JSON body readers the
// handlers use. An input is the method, the request target, Host, Origin, Sec-Fetch-Site, Content-Type and
// the body, cut apart by fuzz::kCut; a missing header is an empty text.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "json/reader.h"
#include "server/guard.h"
#include "server/json_body.h"
#include "server/playlist.h"
#include "server/query_fields.h"
#include "server/router.h"

namespace {

namespace server = tickreel::server;
namespace json = tickreel::json;

constexpr std::uint16_t kPort = 51234;

void read_record_body(const server::Call& call, httplib::Response& response) {
    std::optional<std::string> title;
    std::optional<std::int64_t> at;
    std::optional<bool> starred;
    constexpr json::Field kFields[] = {{"title", true}, {"at", false}, {"starred", false}};
    auto refusal = server::read_json_body(call, {"FuzzRequest", kFields}, [&](json::Reader& r, std::size_t i) {
        if (i == 0) return json::assign_optional(r, title, json::read_text);
        if (i == 1) return json::assign_optional(r, at, json::read_i64);
        return json::assign_optional(r, starred, json::read_boolean);
    });
    if (refusal) return server::answer_refusal(response, *refusal);
    response.status = 204;
}

void read_value_body(const server::Call& call, httplib::Response& response) {
    auto value = server::read_json_body(call);
    if (!value) return server::answer_refusal(response, value.error());
    response.status = value->is_object() ? 204 : 422;
}

void read_range(const server::Call& call, httplib::Response& response) {
    server::RangeBody body;
    if (auto refusal = server::read_range_body(call, "FuzzRange", "title", body))
        return server::answer_refusal(response, *refusal);
    response.status = 204;
}

void read_query(const server::Call& call, httplib::Response& response) {
    auto text = server::optional_query_text(call, "name");
    auto number = server::optional_query_i64(call, "from");
    auto range = server::read_snapshot_range_query(call, "start", "end");
    auto required = server::query_text(call, "id");
    if (!text) return server::answer_query_refusal(response, text.error());
    if (!number) return server::answer_query_refusal(response, number.error());
    if (!required) return server::answer_query_refusal(response, required.error());
    response.status = range ? 200 : 400;
    (void)server::query_key_count(call.http, "name");
    // The playlist's part, "<first>-<last>", within the snapshot's segments.
    const auto part = server::parse_part(call.param("name"), 10);
    if (part && (part->first > part->last || part->last >= 10)) std::abort();
}

const server::RouteTable& routes() {
    static const server::RouteTable table = [] {
        server::RouteTable made;
        made.post("/api/kept/{id}/title", read_record_body);
        made.post("/api/settings", read_value_body);
        made.post("/api/clips/range", read_range);
        made.get("/api/timeline/{snapshot}/{name}", read_query);
        made.get("/api/status", [](const server::Call&, httplib::Response& response) { response.status = 200; });
        made.post("/api/status", [](const server::Call&, httplib::Response& response) { response.status = 204; });
        return made;
    }();
    return table;
}

std::optional<std::string_view> header(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The request line's target as cpp-httplib takes it apart: the path decoded without turning "+" into a
// blank, and the query's pairs decoded.
void take_target(httplib::Request& request, std::string_view target) {
    request.target = std::string(target);
    const auto question = target.find('?');
    request.path = httplib::detail::decode_url(std::string(target.substr(0, question)), false);
    if (question != std::string_view::npos)
        httplib::detail::parse_query_text(std::string(target.substr(question + 1)), request.params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = tickreel::fuzz::cut(tickreel::fuzz::as_text(data, size), 7);
    httplib::Request request;
    request.method = std::string(parts[0]);
    take_target(request, parts[1]);
    const std::pair<const char*, std::string_view> headers[] = {
        {"Host", parts[2]}, {"Origin", parts[3]}, {"Sec-Fetch-Site", parts[4]}, {"Content-Type", parts[5]}};
    for (const auto& [name, value] : headers)
        if (!value.empty()) request.headers.emplace(name, std::string(value));

    const auto verdict = server::check_request(kPort, request.method, request.path, header(parts[2]),
                                               header(parts[3]), header(parts[4]));
    if (verdict.kind != server::GuardVerdict::Kind::pass) return 0;
    // The guard never lets a foreign page's origin through.
    if (verdict.origin && verdict.origin->find("127.0.0.1") == std::string::npos &&
        verdict.origin->find("localhost") == std::string::npos)
        std::abort();
    httplib::Response response;
    server::dispatch(routes(), request, std::string(parts[6]), response);
    // None of these handlers answers 500 itself: a 500 is the dispatcher's answer to one that failed.
    if (response.status < 200 || response.status > 599 || response.status == 500) std::abort();
    return 0;
}
