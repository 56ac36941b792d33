/*
 * Turns the query strings of four GET routes into analysis queries, runs each analysis on the job
 * pool and answers its JSON. A handler reads its fields first, so one that can't be read is
 * refused before any job is handed over. answer_analysis then tells a failed job, a refusal and a
 * result apart, and calls the writer only for a result. The jobs carry their own copies of the
 * parts and the query, and the two range routes share one reader.
 */
#include "server/routes_pvm.h"

#include "pvm/attacks.h"
#include "pvm/death_recap.h"
#include "pvm/fight_query.h"
#include "pvm/moments.h"
#include "server/answer.h"
#include "server/query_fields.h"

namespace tickreel::server {

namespace {

std::expected<pvm::FightQuery, std::string> fight_query_of(const Call& call) {
    // "ts" may be left out here, while the death route insists on it.
    auto ts = optional_query_i64(call, "ts");
    if (!ts) return std::unexpected(ts.error());
    pvm::FightQuery query{*ts, {}, {}, {}};
    // The pointers lead into `query`, and the fields are read in the order listed, so the first
    // one that can't be read decides the refusal.
    for (auto [key, slot] :
         {std::pair{"kill", &query.kill}, std::pair{"kept", &query.kept}, std::pair{"boss", &query.boss}}) {
        auto text = optional_query_text(call, key);
        if (!text) return std::unexpected(text.error());
        *slot = std::move(*text);
    }
    return query;
}

// Runs an analysis on the job pool and answers its JSON or its refusal; a job that fails answers an
// empty 500.
template <typename Work, typename Write>
void answer_analysis(const PvmRouteParts& parts, httplib::Response& response, Work work, Write write) {
    // Two layers come back: the outer one fails when the job itself did, the inner one holds the
    // analysis's value or its refusal.
    auto done = parts.jobs->run(std::move(work));
    if (!done) return answer_empty(response, 500);
    if (!*done) {
        const auto& refusal = done->error();
        // A refusal without a sentence answers with its status alone.
        if (refusal.sentence.empty()) return answer_empty(response, refusal.status);
        return answer_text(response, refusal.status, refusal.sentence);
    }
    // The writer runs here rather than in the job, and both layers have been checked by now, so
    // the double dereference is valid.
    answer_json_text(response, write(**done));
}

void fight_route(const Call& call, const PvmRouteParts& parts, httplib::Response& response) {
    auto query = fight_query_of(call);
    if (!query) return answer_query_refusal(response, query.error());
    answer_analysis(
        parts, response, [pvm = parts.pvm, q = *query] { return pvm::answer_fight_query(pvm, q); },
        [](const pvm::FightReply& reply) { return pvm::fight_reply_json(reply); });
}

void death_route(const Call& call, const PvmRouteParts& parts, httplib::Response& response) {
    // With both fields unreadable, the answer names the trouble with "ts", as "kept" is read only
    // after it.
    auto ts = required_query_i64(call, "ts");
    if (!ts) return answer_query_refusal(response, ts.error());
    auto kept = optional_query_text(call, "kept");
    if (!kept) return answer_query_refusal(response, kept.error());
    answer_analysis(
        parts, response, [pvm = parts.pvm, ts = *ts, kept = *kept] { return pvm::answer_death_query(pvm, ts, kept); },
        [](const pvm::DeathRecap& recap) { return pvm::death_recap_json(recap); });
}

// The range routes' "from", "to" and "kept"; the query reader's reason when they can't be read.
std::optional<std::string> read_range(const Call& call, std::optional<std::int64_t>& from,
                                      std::optional<std::int64_t>& to, std::optional<std::string>& kept) {
    // The slots are filled one by one: with from=100 and an unreadable "to", `from` already holds
    // 100 when the reason is returned. Callers must drop the half-filled query, as both of them
    // do.
    for (auto [key, slot] : {std::pair{"from", &from}, std::pair{"to", &to}}) {
        auto value = optional_query_i64(call, key);
        if (!value) return value.error();
        *slot = *value;
    }
    auto text = optional_query_text(call, "kept");
    if (!text) return text.error();
    kept = std::move(*text);
    // Empty means success here, the reverse of the std::expected results around it.
    return std::nullopt;
}

std::expected<pvm::attacks::AttacksQuery, std::string> attacks_query_of(const Call& call) {
    pvm::attacks::AttacksQuery query;
    if (auto refused = read_range(call, query.from, query.to, query.kept)) return std::unexpected(*refused);
    // "after" belongs to this route alone, so it is read outside the shared range reader.
    auto after = optional_query_i64(call, "after");
    if (!after) return std::unexpected(after.error());
    query.after = *after;
    return query;
}

void attacks_route(const Call& call, const PvmRouteParts& parts, httplib::Response& response) {
    auto query = attacks_query_of(call);
    if (!query) return answer_query_refusal(response, query.error());
    answer_analysis(
        parts, response,
        [pvm = parts.pvm, q = *query, clock = parts.clock] {
            // The clock is read inside the job, so the analysis gets the time it runs at, even if
            // the request had to wait for the pool.
            return pvm::attacks::attacks_for_query(pvm, q, clock->wall_ms());
        },
        [](const pvm::attacks::SharedList& list) { return pvm::attacks::attack_list_json(*list); });
}

void moments_route(const Call& call, const PvmRouteParts& parts, httplib::Response& response) {
    pvm::moments::MomentsQuery query;
    // A refusal returns before the job is made, so the half-filled `query` goes no further.
    if (auto refused = read_range(call, query.from, query.to, query.kept))
        return answer_query_refusal(response, *refused);
    answer_analysis(
        parts, response,
        [pvm = parts.pvm, query, clock = parts.clock] {
            return pvm::moments::moments_for_request(pvm, query, clock->wall_ms());
        },
        [](const pvm::moments::MomentsAnswer& answer) { return pvm::moments::moments_json(answer); });
}

}  // namespace

// Each handler keeps a copy of the parts, so what their shared pointers own lives at least as long
// as the handlers do.
void add_pvm_routes(RouteTable& table, PvmRouteParts parts) {
    table.get("/api/pvm/fight",
              [parts](const Call& call, httplib::Response& response) { fight_route(call, parts, response); });
    table.get("/api/pvm/death",
              [parts](const Call& call, httplib::Response& response) { death_route(call, parts, response); });
    table.get("/api/pvm/attacks",
              [parts](const Call& call, httplib::Response& response) { attacks_route(call, parts, response); });
    table.get("/api/pvm/moments",
              [parts](const Call& call, httplib::Response& response) { moments_route(call, parts, response); });
}

}  // namespace tickreel::server
