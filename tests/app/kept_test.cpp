// Saves that were waiting when the program stopped are made by the real program's recorder thread, and a
// saved replay whose meta.json is torn is listed, kept, and deleted only when the player asks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The return type needs the word struct, because the function stat hides the type of the same
// name.
struct stat stat_of(const fs::path& path) {
    // Zeroed first, since the call's result isn't checked: a missing file gives a link count of 0,
    // which fails the comparison with 2 below.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

TEST(SavedReplays, AWaitingSaveIsMadeAfterARestartFromHardLinkedFootage) {
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    write_config_with_port(data, port);
    // The two runs differ in form: this one has no init file, while the next is fMP4 and has one.
    // A save across both has to handle each.
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 3));
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000001", true, 3));
    // One reading of the clock serves the whole journal entry. It starts 75.3 s before the kill,
    // which is the 65.3 s fight plus 10 s, and ends 10 s after it.
    const std::int64_t kill = state::now_ms();
    // As the auto-save rules journal a Zulrah kill of 65.3 s: from 10 s before the fight to 10 s after the kill.
    write_text(data / "pending-keeps.json",
               fmt::format(R"([{{"kind":"boss","title":"Zulrah","detail":"KC 1,234 \u00b7 1:05.3 \u00b7 new PB",)"
                           R"("icon":"zulrah","startMs":{},"endMs":{},"focusMs":{},)"
                           R"("report":{{"ts":{},"kc":1234,"secs":65.3,"pb":true}}}}])",
                           kill - 75'300, kill + 10'000, kill, kill));

    // The buffer and the journal must be on disk before the program starts, because the test is
    // about what it finds waiting there.
    Program program(data, dir / "run");
    // The saved range ends 10 s after the kill, which is still ahead of the clock here, so the
    // wait allows 20 s.
    ASSERT_TRUE(program.wait_for_log("Saved Boss \"Zulrah\" as kept/", 20s)) << program.log();
    EXPECT_NE(program.log().find("1 saves were still waiting for their footage when the app stopped; making them now"),
              std::string::npos);
    EXPECT_EQ(program.terminate(), 0);
    // Once the save is made, the journal must be gone, or the next start would find the same save
    // waiting.
    EXPECT_FALSE(fs::exists(data / "pending-keeps.json"));

    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(data / "kept")) entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u);
    const fs::path entry = entries[0];
    int segments = 0;
    int inits = 0;
    for (const auto& e : fs::directory_iterator(entry)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with("_init.mp4")) ++inits;
        // Passes over meta.json and the init file, which aren't segments.
        if (name.find("_seg_") == std::string::npos) continue;
        ++segments;
        // A saved name is the run, an underscore and the buffer's file name:
        // "1700000000000_seg_1.ts" splits into run "1700000000000" and "seg_1.ts", giving
        // buffer/1700000000000/seg_1.ts.
        const std::string run = name.substr(0, name.find('_'));
        const auto buffer_file = data / "buffer" / run / name.substr(run.size() + 1);
        // The same inode with exactly two links, the buffer's name and the saved one, proves a
        // hard link. A copy would have its own inode and a count of 1.
        EXPECT_EQ(stat_of(e.path()).st_ino, stat_of(buffer_file).st_ino) << name;
        EXPECT_EQ(stat_of(e.path()).st_nlink, 2u) << name;
    }
    // Three segments from each of the two runs.
    EXPECT_EQ(segments, 6);
    EXPECT_EQ(inits, 1);  // the fMP4 run's, named after it
    EXPECT_TRUE(fs::exists(entry / "1700000000001_init.mp4"));

    auto meta = nlohmann::json::parse(read_text(entry / "meta.json"));
    EXPECT_EQ(meta["detail"], "KC 1,234 \xC2\xB7 1:05.3 \xC2\xB7 new PB");
    // The journal entry has no bossKey, so the program has to work it out while saving. The kill
    // count and the fight's seconds come from the entry's report.
    EXPECT_EQ(meta["bossKey"], "zulrah");
    EXPECT_EQ(meta["kc"], 1234);
    EXPECT_EQ(meta["fightSecs"], 65.3);
    EXPECT_EQ(meta["icon"], "zulrah");
    // A find result of 0 means that the name starts with this text, so the older run's footage
    // comes first.
    EXPECT_EQ(meta["segments"][0]["file"].get<std::string>().find("1700000000000_seg_"), 0u);
}

TEST(SavedReplays, AnEntryWhoseMetaJsonIsTornIsListedAndKeptUntilThePlayerDeletesIt) {
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    write_config_with_port(data, port);
    const std::string id = "1700000000000";
    const auto folder = data / "kept" / id;
    // Cut off inside the title's string, so it can't be parsed even though the id and the kind are
    // still legible.
    const std::string torn = R"({"id":"1700000000000","kind":"boss","title":"Zul)";
    write_file(folder / "meta.json", torn);
    write_text(folder / "1700000000000_seg_1.ts", "footage");

    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const auto listed = nlohmann::json::parse(http_get(port, "/api/kept").body);
    // The torn entry must appear under "unreadable" alone, not among the normal items as well.
    EXPECT_TRUE(listed["items"].empty());
    ASSERT_EQ(listed["unreadable"].size(), 1u) << listed;
    EXPECT_EQ(listed["unreadable"][0]["id"], id);
    EXPECT_FALSE(listed["unreadable"][0]["reason"].get<std::string>().empty());
    EXPECT_EQ(listed["unreadable"][0]["folder"], folder.string());
    // It has no kind, title or boss for a filter to match.
    EXPECT_TRUE(nlohmann::json::parse(http_get(port, "/api/kept?kind=boss").body)["unreadable"].empty());
    EXPECT_EQ(http_get(port, "/api/kept/" + id + "/timeline").status, 404);
    // Listing, filtering and asking for the timeline must leave the entry as it was: the torn text
    // is compared byte for byte, and the footage must still be there.
    EXPECT_EQ(read_text(folder / "meta.json"), torn);
    EXPECT_TRUE(fs::exists(folder / "1700000000000_seg_1.ts"));

    // The delete goes by the folder's id, so it works without a readable meta.json and takes the
    // footage too.
    EXPECT_EQ(http_post(port, "/api/kept/" + id + "/delete", "{}").status, 204);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(nlohmann::json::parse(http_get(port, "/api/kept").body)["unreadable"].empty());
    EXPECT_NE(program.log().find("Deleting saved entry " + id + ", whose meta.json is unreadable"), std::string::npos);
    // With the folder gone the id is unknown, so a repeated delete answers 404 rather than
    // succeeding again.
    EXPECT_EQ(http_post(port, "/api/kept/" + id + "/delete", "{}").status, 404);
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
