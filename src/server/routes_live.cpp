#include "server/routes_live.h"

#include <fmt/format.h>

#include "capture/live_stream.h"
#include "server/answer.h"

namespace tickreel::server {

namespace {

constexpr const char* kQueryKeys[] = {"width", "codecs", "standby"};

// The framework folds a repeated key=value pair into one, so a repeat is counted on the raw query.
std::optional<std::string> repeated_key(const httplib::Request& request) {
    for (const char* key : kQueryKeys) {
        if (query_key_count(request, key) > 1) {
            return fmt::format("Failed to deserialize query string: duplicate field `{}`", key);
        }
    }
    return std::nullopt;
}

// Each stream holds a thread of its own while it lasts, apart from the workers that answer requests; a
// departed viewer is noticed at the next write, which the once-a-second status repeat bounds.
void live_stream(const std::shared_ptr<live::LiveView>& view, const Call& call, httplib::Response& response) {
    if (auto repeated = repeated_key(call.http)) {
        answer_text(response, 400, *repeated);
        return;
    }
    auto prefs = live::read_stream_query(call.http.params);
    if (!prefs) {
        answer_text(response, 400, prefs.error().message);
        return;
    }
    auto client = std::make_shared<live::Client>(view->hub(), *prefs);
    if (prefs->active) view->ensure_running();
    response.status = 200;
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(std::string(live::kStreamType),
                                          [client](std::size_t, httplib::DataSink& sink) {
                                              auto part = client->next_part();
                                              if (!part) {
                                                  sink.done();
                                                  return true;
                                              }
                                              return sink.write(part->data(), part->size());
                                          });
}

}  // namespace

void add_live_route(RouteTable& table, std::shared_ptr<live::LiveView> view) {
    table.get(
        "/api/live/stream", [view](const Call& call, httplib::Response& response) { live_stream(view, call, response); },
        {.long_lived = true});
}

}  // namespace tickreel::server
