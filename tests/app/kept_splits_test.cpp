// The program's one cache of saved replays' raid splits, looked at inside the test process: what the viewer's
// splits route read is what a replay data write gets, without reading the replay again; and a replay whose
// events couldn't be read answers as soon as its meta.json is repaired.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "app/runtime_parts.h"
#include "app/startup.h"
#include "kept/kept_meta.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t T = 1'714'566'896'000;

json event(std::string type, std::int64_t at, json more) {
    more["type"] = std::move(type);
    more["ts"] = T + at;
    return more;
}

// A Theatre of Blood run with its Maiden room, saved as replay `id`.
void save_raid(const fs::path& data, const std::string& id) {
    kept::Meta meta;
    meta.summary.id = id;
    meta.summary.kind = kept::KeptKind::boss;
    meta.summary.title = "Theatre of Blood";
    meta.summary.start_ms = T;
    meta.summary.end_ms = T + 180'000;
    meta.summary.focus_ms = T + 170'000;
    meta.summary.boss_key = "theatreofblood";
    meta.events = {
        event("instance", 0,
              {{"inInstance", true}, {"encounter", "Theatre of Blood"}, {"regionId", 12613}, {"tick", 100}}),
        event("npc_kill", 90'000, {{"name", "The Maiden of Sugadinti"}, {"tick", 250}}),
        event("instance", 160'000, {{"inInstance", false}}),
        event("boss_kc", 170'000, {{"boss", "Theatre of Blood"}, {"kc", 41}}),
    };
    fs::create_directories(data / "kept" / id);
    ASSERT_TRUE(kept::write_meta_file(data / "kept" / id, meta));
}

class KeptSplitsProgram : public ::testing::Test {
protected:
    TempDir dir;
    fs::path data = dir / "data";
    std::uint16_t port = free_port();
    ScopedEnv data_env{"TICKREEL_DATA", data.string()};
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv display{"DISPLAY", std::nullopt};
    main::Runtime rt;

    void start() {
        write_config_with_port(data, port);
        ASSERT_TRUE(main::set_up(rt));
        ASSERT_TRUE(rt.server);
    }
    void TearDown() override { main::quit(rt); }

    // What the replay data writer gets for saved replay `id`: its raids' count, or the refusal's status.
    std::expected<std::size_t, int> writer_raids(const std::string& id) {
        const auto parts = main::replay_data_parts(rt);
        auto raids = splits::raid_splits(parts.splits_parts(), {std::nullopt, std::nullopt, id}, T + 200'000);
        if (!raids) return std::unexpected(raids.error().status);
        return raids->size();
    }
};

TEST_F(KeptSplitsProgram, SplitsTheViewerReadAreNotReadAgainForReplayData) {
    save_raid(data, "1714567100000");
    ASSERT_NO_FATAL_FAILURE(start());
    const auto viewer = http_get(port, "/api/pvm/splits?kept=1714567100000");
    ASSERT_EQ(viewer.status, 200) << viewer.body;
    EXPECT_EQ(json::parse(viewer.body)["raids"].size(), 1u) << viewer.body;
    // Unreadable from now on: only a reader that hasn't read it yet would see that.
    write_text(data / "kept" / "1714567100000" / "meta.json", "not json");
    EXPECT_EQ(writer_raids("1714567100000"), 1u);
}

TEST_F(KeptSplitsProgram, ARepairedMetaAnswersAtOnce) {
    save_raid(data, "1714567100000");
    ASSERT_NO_FATAL_FAILURE(start());
    const auto meta = data / "kept" / "1714567100000" / "meta.json";
    const std::string good = read_text(meta);
    write_text(meta, "not json");
    EXPECT_EQ(writer_raids("1714567100000"), std::unexpected(404));
    write_text(meta, good);
    const auto repaired = http_get(port, "/api/pvm/splits?kept=1714567100000");
    ASSERT_EQ(repaired.status, 200) << repaired.body;
    EXPECT_EQ(json::parse(repaired.body)["raids"].size(), 1u) << repaired.body;
}

}  // namespace
}  // namespace tickreel::testing
