/*
 * Answers three GETs about the kill history: the summary for every boss, the facts of one boss,
 * and the raid splits of a range. The two progress routes read the shared stores on the handler's
 * own thread, each through a short `with` call, and build their JSON afterwards. The splits route
 * parses its query first and then does its work in the job pool. Query mistakes are answered
 * before a store is read.
 */
#include "server/routes_history.h"

#include <utility>

#include "history/progress.h"
#include "history/raid_splits.h"
#include "json/reader.h"
#include "kept/kept_library.h"
#include "server/answer.h"
#include "server/query_fields.h"

namespace tickreel::server {

namespace {

// The stamp is read before the records, so a change landing between the two reads can't put the
// newer stamp on older records.
void progress_route(const HistoryRouteParts& parts, httplib::Response& response) {
    const std::uint64_t stamp = parts.splits.history->stamp();
    const auto summary =
        parts.splits.history->with([](const history::HistoryRecords& h) { return progress::progress_summary(h); });
    answer_json_text(response, progress::progress_json(summary, stamp));
}

// The one `key` of the query, or the query reader's reason for refusing it.
std::expected<std::string, std::string> boss_key_of(const Call& call) {
    // Counted first because a single lookup would hide a repeat: `?key=a&key=b` is refused as a
    // duplicate, not answered for one of them. An empty value isn't refused here.
    const std::size_t count = query_key_count(call.http, "key");
    if (count > 1) return std::unexpected(json::duplicate_field("key"));
    if (count == 0 || !call.http.has_param("key")) return std::unexpected(json::missing_field("key"));
    return call.http.get_param_value("key");
}

// The history, the saved library and the buffer are read one after another, with no `with` call
// nested in another. They may therefore differ by a moment. An unknown boss ends in 404 before the
// other two are read.
void boss_route(const Call& call, const HistoryRouteParts& parts, httplib::Response& response) {
    auto key = boss_key_of(call);
    if (!key) return answer_query_refusal(response, key.error());
    auto facts =
        parts.splits.history->with([&](const history::HistoryRecords& h) { return progress::boss_facts(h, *key); });
    if (!facts) return answer_text(response, 404, "No kills or deaths of that boss are recorded");
    // Cloned because the entries are used after the library's `with` has returned.
    const auto saved =
        parts.splits.library->with([](const kept::KeptLibrary& l) { return kept::clone_entries(l.own_entries); });
    const auto segments =
        parts.buffer_index->with([](buffer::BufferIndex& index) { return index.snapshot_segments(); });
    answer_json_text(response, progress::boss_json(*facts, saved, progress::buffer_spans(segments)));
}

// The query's `from`, `to` and `kept`, or the query reader's reason for refusing it.
std::expected<splits::SplitsQuery, std::string> splits_query_of(const Call& call) {
    splits::SplitsQuery query;
    // Repeats are looked for in all three keys before a value is read, so `?from=x&to=1&to=2` is
    // refused for the repeated `to`, not for the bad `from`.
    for (const char* key : {"from", "to", "kept"}) {
        if (query_key_count(call.http, key) > 1) return std::unexpected(json::duplicate_field(key));
    }
    auto from = optional_query_i64(call, "from");
    if (!from) return std::unexpected(from.error());
    auto to = optional_query_i64(call, "to");
    if (!to) return std::unexpected(to.error());
    auto kept = optional_query_text(call, "kept");
    if (!kept) return std::unexpected(kept.error());
    return splits::SplitsQuery{*from, *to, *kept};
}

void splits_route(const Call& call, const HistoryRouteParts& parts, httplib::Response& response) {
    auto query = splits_query_of(call);
    if (!query) return answer_query_refusal(response, query.error());
    // The lambda borrows `parts` and `query` by reference, which holds up because `run` hands back
    // the finished result before this function goes on.
    auto answer = parts.jobs->run([&] { return splits::raid_splits(parts.splits, *query, parts.clock->wall_ms()); });
    // The outer result is the pool's and gives a bare 500; the inner one is the splits' own
    // refusal, with its status and sentence.
    if (!answer) return answer_empty(response, 500);
    if (!*answer) return answer_text(response, answer->error().status, answer->error().sentence);
    answer_json_text(response, splits::splits_json(std::move(**answer)));
}

}  // namespace

void add_history_routes(RouteTable& table, HistoryRouteParts parts) {
    table.get("/api/progress", [parts](const Call&, httplib::Response& response) { progress_route(parts, response); });
    table.get("/api/progress/boss",
              [parts](const Call& call, httplib::Response& response) { boss_route(call, parts, response); });
    table.get("/api/pvm/splits",
              [parts](const Call& call, httplib::Response& response) { splits_route(call, parts, response); });
}

}  // namespace tickreel::server
