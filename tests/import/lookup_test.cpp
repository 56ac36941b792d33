/*
 * Runs share look-ups against a local share site and checks the job each one leaves behind. A
 * look-up sends three requests in order: a HEAD for the video, a GET for the replay data and a
 * call to the share check. It starts in the background, so the tests read the first state from
 * start_import and wait with settled_look_up for the result. The later tests cover the number and
 * limit parsers, and the rule that one job holds the slot at a time.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import/lookup.h"
#include "import/read.h"
#include "replaydata/clean_copy.h"
#include "share_site.h"

namespace tickreel::import {
namespace {

using namespace testing_support;

// The entries are bare zeros, not real events: the case that uses this is about how many there
// are, and its refusal names the count and not their content.
std::string events_list(std::size_t n) {
    std::string out = R"({"v":1,"app":"1.7.1","clip":{"duration":6},"events":[)";
    for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]}";
}

// Returns a document of exactly the given number of bytes. The spaces go in before the last two
// characters, which puts them inside the "pad" string and keeps the JSON valid. The size must be
// at least that of the bare text, or the unsigned subtraction wraps round.
std::string too_big_document(std::size_t bytes) {
    std::string text = R"({"v":1,"app":"1.7.1","clip":{"duration":6},"pad":""})";
    text.insert(text.size() - 2, bytes - text.size(), ' ');
    return text;
}

TEST(ShareLookUp, AsksWithTheShareAboutItsSizeAndTheRoomItWouldTake) {
    testing::process_log();
    ShareSite share;
    const auto packed = share.dir / "replay.json.gz";
    testing::write_text(packed, gzip(golden_document()));
    share.site.set_routes(ShareSite::share_routes(300'000, packed));
    testing::TempDir dir;
    testing_support::Slot slot(dir.path());
    // The limit is about 500,000 bytes. The library below holds 550,000 and the clip brings
    // 300,000 more, 850,000 in all. Removing the friend's 50,000 leaves 800,000, and removing the
    // older own clip leaves 400,000, which fits. So the job reports one of each, and the own clip
    // of 100,000 bytes stays.
    state::change_settings(*slot.app, [](state::Config& c) { c.kept_max_gb = 0.0005; });
    kept::KeptLibrary library{slot.app->kept_dir.read(), {}, {}};
    library.own_entries.push_back({.id = "1000", .created_ms = 1000, .size_bytes = 400'000});
    library.own_entries.push_back({.id = "2000", .created_ms = 2000, .size_bytes = 100'000});
    library.friend_entries.push_back(
        {.id = "3000", .kind = kept::KeptKind::imported, .created_ms = 3000, .size_bytes = 50'000, .imported = true});
    slot.library->replace(library);

    auto started = slot.imports->start_import(share_id);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->job, 1u);
    // The start already gives the job's id and address, but what the share is about, its size and
    // the room it needs stay null until the look-up has its answers.
    EXPECT_EQ(started->write_json(),
              fmt::format(R"({{"job":1,"state":"checking","id":"{}","url":"{}/c/{}","about":null,"bytes":null,)"
                          R"("received":0,"step":null,"error":null,"keptId":null,"refused":null,"makesRoom":null}})",
                          share_id, share.site.origin(), share_id));
    auto job = slot.settled_look_up();
    ASSERT_TRUE(job);
    // "asking" means the look-up is done and nothing has been downloaded yet, hence the 0
    // received. The title's markup passes through as plain text, so whoever displays it has to
    // escape it.
    EXPECT_EQ(job->write_json(),
              fmt::format(R"({{"job":1,"state":"asking","id":"{}","url":"{}/c/{}","about":{{"title":)"
                          R"("Zulrah <img src=x onerror=alert(1)>","detail":"Kill 412","kind":"boss","icon":"zulrah",)"
                          R"("bossKey":"zulrah","kc":412,"fightSecs":5.5,"durationSecs":6}},"bytes":300000,)"
                          R"("received":0,"step":null,"error":null,"keptId":null,"refused":null,)"
                          R"("makesRoom":{{"own":1,"ownBytes":400000,"friends":1,"limitGb":0.0005}}}})",
                          share_id, share.site.origin(), share_id));
    const auto requests = share.site.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["headers"]["Accept-Encoding"], "gzip");
    EXPECT_FALSE(testing::log_lines_containing(fmt::format("The share {}'s replay data had 3 entries this app doesn't "
                                                           "take; they're left out",
                                                           share_id))
                     .empty());
}

TEST(ShareLookUp, TheRoomLookUpNamesTheInstallOnlyByAStoredValidId) {
    const std::string valid = "0123456789abcdef0123456789abcdef";
    // The last two stored ids are malformed, one of 15 characters and one with spaces. They are
    // treated like a missing id: the request goes out without the header and the look-up still
    // succeeds.
    const struct {
        std::optional<std::string> stored;
        std::optional<std::string> sent;
    } cases[] = {{valid, valid}, {std::nullopt, std::nullopt}, {"0123456789abcde", std::nullopt}, {"has a space in it.", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("none"));
        // A new site and slot for each case keep the request count at three and stop one case's
        // settings from reaching the next.
        ShareSite share;
        const auto packed = share.dir / "replay.json.gz";
        testing::write_text(packed, gzip(golden_document()));
        share.site.set_routes(ShareSite::share_routes(300'000, packed));
        testing::TempDir dir;
        testing_support::Slot slot(dir.path());
        state::change_settings(*slot.app, [&](state::Config& config) { config.install_id = c.stored; });
        ASSERT_TRUE(slot.imports->start_import(share_id));
        ASSERT_TRUE(slot.settled_look_up());
        const auto requests = share.site.requests();
        ASSERT_EQ(requests.size(), 3u);
        const auto& headers = requests[2]["headers"];
        EXPECT_EQ(requests[2]["path"], "/api/share/check");
        if (c.sent) {
            EXPECT_EQ(headers.value("X-Install-Id", ""), *c.sent);
        } else {
            EXPECT_FALSE(headers.contains("X-Install-Id")) << headers.dump();
        }
        // A look-up never makes an id of its own.
        EXPECT_EQ(state::read_settings(*slot.app).install_id, c.stored);
    }
}

TEST(ShareLookUp, EachHostileAnswerFailsTheJobWithItsOneSentence) {
    ShareSite share;
    const auto dir = share.dir.path();
    // Builds the answers of a healthy share around one replay document, with 629,145,600 bytes
    // (600 MiB) as the usual limit. The file is named by the text's hash because the routes of all
    // cases are built before the first one runs, so a shared name would leave every case with the
    // last document.
    auto routes_with = [&](std::string_view replay_text, std::optional<std::uint64_t> video = 1000,
                           std::uint64_t max_bytes = 629'145'600) {
        const auto packed = dir / fmt::format("r{}.gz", std::hash<std::string_view>{}(replay_text));
        testing::write_text(packed, gzip(replay_text));
        return ShareSite::share_routes(video, packed, max_bytes);
    };
    const std::string good = golden_document();
    testing::write_text(dir / "good.gz", gzip(good));
    const std::string head_path = std::string("/c/") + share_id + ".mp4";
    const std::string replay_path = std::string("/api/share/") + share_id + "/replay";
    // Swaps one answer by its position: 0 is the video's HEAD, 1 the replay data, 2 the share
    // check. The routes come in by value, so the other cases keep theirs.
    auto replace = [](json routes, std::size_t at, json route) {
        routes[at] = std::move(route);
        return routes;
    };
    // The sizes sit one byte past a limit: 4,194,305 is 4 MiB + 1 for plain data, and 458,753 is
    // 448 KiB + 1 for gzip data. The padded document packs small enough to pass the gzip cap and
    // fails only while inflating. "x-gzip" isn't taken as gzip, so the packed bytes are read as
    // JSON and fail there. In the repeated key case, column 10 is the quote that closes the second
    // "v".
    const struct {
        std::string name;
        json routes;
        // Sizes in these sentences round up to whole MB, so 2,097,153 bytes (2 MiB + 1) reads as 3
        // MB. In the last case the answer is longer than 65,536 bytes, so its 1 MiB limit is
        // dropped and the 600 MiB default decides.
        std::string error;
    } cases[] = {
        {"expired", replace(routes_with(good), 0, {{"method", "HEAD"}, {"path", head_path}, {"status", 404}}),
         "This link has expired or was deleted."},
        {"redirect",
         replace(routes_with(good), 0,
                 {{"method", "HEAD"},
                  {"path", head_path},
                  {"status", 302},
                  {"headers", {{"Location", "https://127.0.0.1:1/elsewhere"}}}}),
         "The share site answered 302 Found. Please try again later."},
        {"busy", replace(routes_with(good), 0, {{"method", "HEAD"}, {"path", head_path}, {"status", 503}}),
         "The share site isn't available right now. Please try again later."},
        {"no replay data", replace(routes_with(good), 1, {{"path", replay_path}, {"status", 410}}),
         "This link has no replay data (it plays as a video only), so it can't be opened in Tickreel."},
        {"plain over 4 MiB by its length",
         replace(routes_with(good), 1, {{"path", replay_path}, {"declared_length", 4'194'305}}),
         "The replay data is too big"},
        {"gzip over its cap",
         replace(routes_with(good), 1,
                 {{"path", replay_path}, {"declared_length", 458'753}, {"headers", {{"Content-Encoding", "GZIP"}}}}),
         "The replay data is too big"},
        {"inflates past 4 MiB", routes_with(too_big_document(4'194'305)), "The replay data is too big"},
        {"not gzip",
         replace(routes_with(good), 1,
                 {{"path", replay_path}, {"body", good}, {"headers", {{"Content-Encoding", "gzip"}}}}),
         "The replay data isn't gzip"},
        {"x-gzip is not gzip",
         replace(routes_with(good), 1,
                 {{"path", replay_path},
                  {"file", (dir / "good.gz").string()},
                  {"headers", {{"Content-Encoding", "x-gzip"}}}}),
         "This link's replay data can't be used: The replay data isn't JSON this app can read"},
        {"too many entries", routes_with(events_list(20'001)),
         "This link's replay data can't be used: The replay data has more entries than the format allows"},
        {"repeated key", routes_with(R"({"v":1,"v":1})"),
         "This link's replay data can't be used: The replay data can't be read (duplicate field `v` at line 1 column "
         "10)"},
        {"newer", routes_with(R"({"v":2})"),
         "This replay was made with a newer version of Tickreel. Update the app to open it."},
        {"video over the limit", routes_with(good, 2'097'153, 1'048'576),
         "This clip is too big to import (3 MB; at most 1 MB)."},
        {"limits answer over 64 KiB is ignored",
         replace(routes_with(good, 629'145'601, 1'048'576), 2,
                 {{"path", "/api/share/check"},
                  {"body", R"({"maxBytes":1048576,"pad":")" + std::string(70'000, ' ') + "\"}"}}),
         "This clip is too big to import (601 MB; at most 600 MB)."},
    };
    testing::TempDir library_dir;
    testing_support::Slot slot(library_dir.path());
    std::uint64_t job_number = 0;
    for (const auto& c : cases) {
        share.site.set_routes(c.routes);
        // The log gathers requests across cases, so it is removed to leave this case's alone.
        std::filesystem::remove(share.site.request_log());
        auto started = slot.imports->start_import(share_id);
        ASSERT_TRUE(started) << c.name;
        // One slot serves all cases: a failed job doesn't block the next start and needs no
        // dismissal, and the numbers go up by one without a gap.
        EXPECT_EQ(started->job, ++job_number);
        auto job = slot.settled_look_up();
        ASSERT_TRUE(job) << c.name;
        EXPECT_EQ(job->state, ImportState::failed) << c.name;
        EXPECT_EQ(job->error.value_or(""), c.error) << c.name;
        for (const auto& request : share.site.requests()) EXPECT_NE(request["path"], "/elsewhere") << c.name;
    }
    // A failed look-up leaves nothing behind in the folder of kept clips.
    EXPECT_TRUE(std::filesystem::is_empty(slot.app->kept_dir.read()));
}

TEST(ShareLookUp, ReadsContentLengthsAndLimitAnswersByTheirRules) {
    // A leading plus is accepted, while a minus, inner blanks and hex are not. The largest 64-bit
    // value still fits, and one more gives no length instead of wrapping round to 0.
    const struct {
        std::optional<std::string> header;
        std::optional<std::uint64_t> length;
    } lengths[] = {
        {"+1000", 1000},
        {"-5", std::nullopt},
        {"1 000", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {std::nullopt, std::nullopt},
        {"18446744073709551615", 18'446'744'073'709'551'615u},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : lengths) EXPECT_EQ(parse_content_length(c.header), c.length) << c.header.value_or("(none)");
    // A whole number is used but held between 1 MiB and 4 GiB, so 0 becomes 1,048,576 and
    // 99999999999 becomes 4,294,967,296. Anything else, such as 5e9, -1 or a list, gives the 600
    // MiB default.
    const struct {
        std::string body;
        std::uint64_t limit;
    } limits[] = {
        {R"({"maxBytes":52428800})", 52'428'800},
        {R"({"maxBytes":0})", 1'048'576},
        {R"({"maxBytes":5e9})", 629'145'600},
        {R"({"maxBytes":-1})", 629'145'600},
        {R"([1])", 629'145'600},
        {R"({"maxBytes":99999999999})", 4'294'967'296},
    };
    for (const auto& c : limits) EXPECT_EQ(limit_from_answer(c.body), c.limit) << c.body;
    EXPECT_TRUE(is_gzip("GZip"));
    EXPECT_FALSE(is_gzip("gzip, br"));
    EXPECT_EQ(describe_http_status(404), "The share site answered 404 Not Found. Please try again later.");
    // One byte over the limit already reads as 2 MB. Rounding down would give the puzzling "1 MB;
    // at most 1 MB".
    EXPECT_EQ(describe_too_big(1'048'577, 1'048'576), "This clip is too big to import (2 MB; at most 1 MB).");
}

TEST(ImportSlot, TheSameLinkReturnsTheRunningJobAndAnotherIsRefusedWhileItRuns) {
    testing::process_log();
    ShareSite share;
    const std::string id = "slotSLOTslotSLOTslot01";
    const std::string head_path = "/c/" + id + ".mp4";
    // The delay of 1.5 s keeps the look-up in its first request while the calls below are made.
    // With a quick answer the job could settle before the second and third starts.
    share.site.set_routes(json::array({{{"method", "HEAD"}, {"path", head_path}, {"delay_ms", 1500}}}));
    testing::TempDir dir;
    testing_support::Slot slot(dir.path());
    auto first = slot.imports->start_import(id);
    auto again = slot.imports->start_import(id);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(again->job, first->job);
    auto other = slot.imports->start_import("ZZZZZZZZZZZZZZZZZZZZZZ");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().status, 409);
    EXPECT_EQ(other.error().sentence, "Another replay is being imported");
    // The refused id is also noted on the running job, so a reader of the snapshot learns of it
    // without seeing the 409.
    EXPECT_EQ(slot.imports->snapshot_job()->refused, "ZZZZZZZZZZZZZZZZZZZZZZ");
    slot.imports->cancel_import();
    // Cancelling shows in the job at once, though the delayed request may still be open.
    // Dismissing then empties the slot.
    EXPECT_EQ(slot.imports->snapshot_job()->state, ImportState::cancelled);
    slot.imports->dismiss();
    EXPECT_FALSE(slot.imports->snapshot_job());
    slot.imports.reset();  // waits for the look-up's end
    // This must come after the reset: the look-up could otherwise log a failure after the search.
    // A cancelled look-up isn't reported as one that couldn't open.
    EXPECT_TRUE(testing::log_lines_containing("Couldn't open the share link " + id).empty());
    EXPECT_FALSE(
        testing::log_lines_containing("The share link " + id + " came again while it's being imported").empty());
}

}  // namespace
}  // namespace tickreel::import
