// The clip header a clip's own events give when it has no boss kill: its reward chest, else its death; and a
// saved replay's summary, when the clip is focused on it, before either.
#include <gtest/gtest.h>

#include <vector>

#include "replaydata/clip_header.h"
#include "kept/kept_meta.h"

namespace tickreel::replaydata {
namespace {

using nlohmann::json;

// Times are in milliseconds, so the clip lasts 60 seconds. The cases go one millisecond past
// either end, S - 1 and E + 1, to test the bounds.
constexpr std::int64_t S = 1'700'000'000'000;
constexpr std::int64_t E = S + 60'000;

json chest(std::int64_t at, std::optional<std::int64_t> kc) {
    json e = {{"type", "chest"}, {"ts", at}, {"name", "Chambers of Xeric"}};
    // Without a count the key is left out altogether instead of being set to null.
    if (kc) e["kc"] = *kc;
    return e;
}

json death(std::int64_t at, const char* killer) { return {{"type", "player_death"}, {"ts", at}, {"killer", killer}}; }

TEST(ClipHeader, AChestElseTheLastDeathInsideTheClipNamesIt) {
    const struct {
        const char* what;
        std::vector<json> events;
        std::string kind, title, detail;
        json kc, focus;
    } cases[] = {
        {"a chest",
         {death(S + 1'000, "Zulrah"), chest(S + 30'000, 25)},
         "boss",
         "Chambers of Xeric",
         "KC 25",
         25,
         S + 30'000},
        {"a chest without a count",
         {chest(S + 30'000, std::nullopt)},
         "boss",
         "Chambers of Xeric",
         "Reward chest",
         nullptr,
         S + 30'000},
        {"a chest after the clip, a death in it",
         {death(S + 1'000, "Zulrah"), chest(E + 1, 25)},
         "death",
         "Death",
         "Killed by Zulrah",
         nullptr,
         S + 1'000},
        {"the last of two deaths",
         {death(S + 1'000, "Zulrah"), death(S + 50'000, "Vorkath")},
         "death",
         "Death",
         "Killed by Vorkath",
         nullptr,
         S + 50'000},
        {"nothing inside the clip", {death(S - 1, "Zulrah")}, "manual", "Clip", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The empty first argument and null third leave the clip's own events as the source of the
        // header.
        const auto header = clip_header(std::nullopt, "", nullptr, c.events, S, E);
        EXPECT_EQ(header["kind"], c.kind) << c.what;
        EXPECT_EQ(header["title"], c.title) << c.what;
        EXPECT_EQ(header["detail"], c.detail) << c.what;
        // The header is const, and nlohmann's operator[] on a const object requires the key to
        // exist. A kc or focus without a value must therefore be present as null, not left out.
        EXPECT_EQ(header["kc"], c.kc) << c.what;
        EXPECT_EQ(header["focus"], c.focus) << c.what;
    }
}

TEST(ClipHeader, ASavedReplayFocusedInsideTheClipGivesItsSummaryAFriendsAsManual) {
    // An imported replay has the title, count and focus of its own summary, but its kind becomes
    // "manual". The death in the events would have given "Death", so this also shows that the
    // summary goes first.
    kept::KeptSummary saved;
    saved.kind = kept::KeptKind::imported;
    saved.imported = true;
    saved.title = "Their Zulrah";
    saved.detail = "KC 12";
    saved.focus_ms = S + 10'000;
    saved.kc = 12;
    const std::vector<json> events = {death(S + 1'000, "Zulrah")};
    const auto friends = clip_header(std::nullopt, "", &saved, events, S, E);
    EXPECT_EQ(friends["kind"], "manual");
    EXPECT_EQ(friends["title"], "Their Zulrah");
    EXPECT_EQ(friends["kc"], 12);
    EXPECT_EQ(friends["focus"], S + 10'000);

    // One millisecond past the end is enough for the summary to be passed over, and the header
    // falls back to the death at S + 1000.
    saved.focus_ms = E + 1;
    EXPECT_EQ(clip_header(std::nullopt, "", &saved, events, S, E)["title"], "Death") << "focused outside the clip";
}

}  // namespace
}  // namespace tickreel::replaydata
