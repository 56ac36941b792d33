// The saved-replay library loaded from a real kept folder, and its trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kept/kept_folders.h"
#include "kept/kept_library.h"
#include "state/log_capture.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

namespace fs = std::filesystem;

// The imported flag follows the kind here; a test that needs the two to differ sets the flag
// afterwards.
KeptSummary entry(std::string id, std::int64_t created, std::uint64_t bytes, bool starred = false,
                  KeptKind kind = KeptKind::manual) {
    KeptSummary s;
    s.id = std::move(id);
    s.kind = kind;
    s.title = "Entry " + s.id;
    s.created_ms = created;
    s.size_bytes = bytes;
    s.starred = starred;
    s.imported = kind == KeptKind::imported;
    return s;
}

void write_entry(const fs::path& kept, const KeptSummary& s) {
    fs::create_directories(kept / s.id);
    Meta meta;
    meta.summary = s;
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper:
    // the calling test carries on.
    ASSERT_TRUE(write_meta_file(kept / s.id, meta).has_value());
}

// What happens depends on the folder's name and its meta.json. "tmp" and "123abc" aren't ids, so
// they are left alone. "123" is an id without a meta.json, counts as unfinished and is deleted.
// "789" has a meta.json without sizeBytes, so it is listed as unreadable with that reason and its
// files stay.
TEST(KeptLibrary, LoadsValidEntriesRemovesUnfinishedOnesAndListsTheUnreadableApart) {
    testing::TempDir kept;
    fs::create_directories(kept / "tmp");
    fs::create_directories(kept / "123abc");
    testing::write_file(kept / "123" / "123_seg_1.ts", "x");
    write_entry(kept.path(), entry("456", 5, 10));
    testing::write_file(kept / "789" / "meta.json",
                        R"({"id":"789","kind":"manual","title":"t","detail":"","createdMs":1,"startMs":1,"endMs":2,)"
                        R"("focusMs":1,"durationSecs":1})");
    KeptLibrary library;
    auto lines = testing::logged_lines([&] {
        auto loaded = load_library(kept.path());
        if (loaded.own_entries.size() != 1 || loaded.own_entries[0].id != "456" || !loaded.friend_entries.empty())
            ::_exit(3);
        if (loaded.unreadable.size() != 1 || loaded.unreadable[0].id != "789" ||
            loaded.unreadable[0].reason.find("sizeBytes") == std::string::npos)
            ::_exit(4);
    });
    // The unfinished folder goes without a word.
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipping saved entry 789: its meta.json is unreadable"}));
    EXPECT_FALSE(fs::exists(kept / "123"));
    EXPECT_TRUE(fs::exists(kept / "789" / "meta.json"));
    EXPECT_TRUE(fs::exists(kept / "tmp"));
    EXPECT_TRUE(fs::exists(kept / "123abc"));
}

// The order is by creation time, not by id: 40 was made at 1, 10 at 3 and 20 at 9. The imported
// flag alone decides which list an entry goes to.
TEST(KeptLibrary, EntriesAreSortedAndFriendsGoToTheirOwnList) {
    testing::TempDir kept;
    auto friendly = entry("30", 2, 1);
    friendly.imported = true;  // kind manual, but imported: a friend's replay
    write_entry(kept.path(), friendly);
    write_entry(kept.path(), entry("20", 9, 1));
    write_entry(kept.path(), entry("10", 3, 1));
    auto boss = entry("40", 1, 1, false, KeptKind::boss);
    boss.title = "Zulrah";
    boss.detail = "KC 1,234 \xC2\xB7 1:05.3";
    boss.id = "other";  // the folder's name wins over the file's "id"
    fs::create_directories(kept / "40");
    Meta meta;
    meta.summary = boss;
    ASSERT_TRUE(write_meta_file(kept / "40", meta).has_value());

    auto library = load_library(kept.path());
    ASSERT_EQ(library.own_entries.size(), 3u);
    EXPECT_EQ(library.own_entries[0].id, "40");
    // The test sets neither the boss key nor the kill count. Loading works them out from the title
    // and the detail line.
    EXPECT_EQ(library.own_entries[0].boss_key, "zulrah");
    EXPECT_EQ(library.own_entries[0].kc, 1234);
    EXPECT_EQ(library.own_entries[1].id, "10");
    EXPECT_EQ(library.own_entries[2].id, "20");
    ASSERT_EQ(library.friend_entries.size(), 1u);
    // Written as manual, the entry comes back as imported: loading brings the kind into line with
    // the flag.
    EXPECT_EQ(library.friend_entries[0].kind, KeptKind::imported);
    // The library keeps the oldest entry first, and clone_entries hands out copies in the opposite
    // order.
    auto newest_first = clone_entries(library.own_entries);
    EXPECT_EQ(newest_first.front().id, "20");
    // Own and friends' entries both count: 3 + 1 entries of one byte each.
    EXPECT_EQ(total_size_bytes(library), 4u);
}

// The test creates none of these files. The answer comes from the path and the library's lists:
// the parent folder's name must be the id of a friend's entry, and that folder must lie directly
// in the library's folder.
TEST(KeptLibrary, OnlyFilesInAFriendsReplayFolderAreInAnEntryFolder) {
    LibraryCell cell;
    KeptLibrary library;
    library.folder = "/rec/kept";
    library.own_entries = {entry("10", 1, 1)};
    library.friend_entries = {entry("20", 2, 1, false, KeptKind::imported)};
    cell.replace(std::move(library));
    const struct {
        const char* file;
        bool expected;
    } cases[] = {
        {"/rec/kept/20/20_seg_1.m4s", true},    // a friend's replay
        {"/rec/kept/10/10_seg_1.ts", false},    // the player's own
        {"/rec/kept/30/30_seg_1.ts", false},    // not in the library
        {"/other/kept/20/20_seg_1.ts", false},  // the same id under another folder
        {"/rec/kept/2x/2x_seg_1.ts", false},    // not an id
        {"20_seg_1.ts", false},                 // no folder
    };
    for (const auto& c : cases) EXPECT_EQ(is_entry_folder(cell, c.file), c.expected) << c.file;
}

TEST(KeptLibrary, AFriendsReplayGivesItsSoundTitlesAndWhenItWasMade) {
    testing::TempDir kept;
    write_entry(kept.path(), entry("10", 1, 1));
    // Puts "audio" into the finished meta.json as text, just before the last closing brace, so a
    // case can give it any JSON value, even one that isn't a list. The creation time is 1000 plus
    // the id, 1020 for entry 20, which lets each answer be matched to its entry.
    const auto meta_of = [&](const std::string& id, const std::string& audio) {
        auto friend_entry = entry(id, 1000 + std::stoll(id), 1, false, KeptKind::imported);
        write_entry(kept.path(), friend_entry);
        if (audio.empty()) return;
        auto text = testing::read_text(kept / id / "meta.json");
        text.insert(text.rfind('}'), R"(,"audio":)" + audio);
        testing::write_file(kept / id / "meta.json", text);
    };
    meta_of("20", R"(["game", 7, "discord"])");
    meta_of("21", "");
    meta_of("22", R"("game")");
    meta_of("23", "");
    LibraryCell cell;
    cell.replace(load_library(kept.path()));
    // The order matters. Damaged before the load, entry 23 would be listed as unreadable and have
    // no answer for that reason. Damaged now, it is still a friend's entry, and the missing answer
    // shows that meta.json is read again on each request.
    testing::write_file(kept / "23" / "meta.json", "{");  // damaged after the library read it
    using Titles = std::vector<std::string>;
    const struct {
        std::string id;
        std::optional<Titles> titles;  // none: no answer
    } cases[] = {
        {"20", Titles{"game", "discord"}},  // other than texts are skipped
        {"21", Titles{}},                   // no "audio"
        {"22", Titles{}},                   // "audio" not a list
        {"23", std::nullopt},               // meta.json doesn't parse
        {"10", std::nullopt},               // the player's own
        {"30", std::nullopt},               // not in the library
    };
    for (const auto& c : cases) {
        auto answer = audio_streams_of_entry(cell, kept / c.id / (c.id + "_seg_1.ts"));
        // Stops here on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(answer.has_value(), c.titles.has_value()) << c.id;
        if (!answer) continue;
        EXPECT_EQ(answer->titles, *c.titles) << c.id;
        EXPECT_EQ(answer->created_ms, 1000 + std::stoll(c.id)) << c.id;
    }
}

// Starred entries are neither picked nor counted, so the size is A + C = 12 against a limit of 10.
// Dropping A, the oldest, leaves 6 and is enough. With the last argument true the friend's entry C
// goes first, and an id in the keep list is passed over even if it is the oldest. A limit of 0
// means no limit.
TEST(KeptLibrary, TrimPlans) {
    KeptLibrary library;
    library.own_entries = {entry("A", 1, 6), entry("B", 3, 6, true)};
    library.friend_entries = {entry("C", 2, 6, false, KeptKind::imported)};
    const std::string keep_a[] = {"A"};
    // Keeps the order of the picks, so the comparisons check which entry goes first as well as
    // which ones go.
    auto ids = [](const std::vector<TrimPick>& picks) {
        std::vector<std::string> out;
        for (const auto& p : picks) out.push_back(p.id);
        return out;
    };
    EXPECT_EQ(ids(plan_trim(library, 10, {}, 0, false)), std::vector<std::string>{"A"});
    EXPECT_EQ(ids(plan_trim(library, 10, {}, 0, true)), std::vector<std::string>{"C"});
    EXPECT_EQ(ids(plan_trim(library, 10, keep_a, 0, false)), std::vector<std::string>{"C"});
    EXPECT_TRUE(plan_trim(library, 0, {}, 0, false).empty());
    EXPECT_EQ(ids(plan_trim(library, 10, keep_a, UINT64_MAX, false)), std::vector<std::string>{"C"});
    // The fourth argument adds to the counted size, and the sum must not wrap. Wrapped, 12 +
    // UINT64_MAX would be 11, and dropping A alone would bring it to 5, under the limit. Both
    // unstarred entries go instead, and B still stays.
    EXPECT_EQ(ids(plan_trim(library, 10, {}, UINT64_MAX, false)), (std::vector<std::string>{"A", "C"}));
}

// Four unstarred entries of half a GiB make 2 GiB against a limit of 1. Deleting 2 and 3 leaves
// exactly 1 GiB, which is allowed, so 4 and 5 stay. The starred entry 1 is the oldest but isn't
// counted; with it, the remainder would be 1.5 GiB and another entry would have to go.
TEST(KeptLibrary, TheSizeLimitDeletesTheOldestUnstarredEntries) {
    testing::TempDir dir;
    const fs::path kept = dir / "recordings" / "kept";
    // The limit is counted in units of 2^30 bytes. With 10^9 bytes to the GB, the two remaining
    // halves would come to about 1.07 GB and entry 4 would be deleted too.
    const std::uint64_t gib = 1u << 30;
    write_entry(kept, entry("1", 1, gib / 2, true));
    write_entry(kept, entry("2", 2, gib / 2));
    write_entry(kept, entry("3", 3, gib / 2));
    write_entry(kept, entry("4", 4, gib / 2));
    write_entry(kept, entry("5", 5, gib / 2));
    state::Config config;
    config.kept_max_gb = 1;
    state::AppState state(dir / "data", config, dir / "recordings", dir / "clips");
    LibraryCell library;
    library.replace(load_library(kept));
    buffer::IndexCell index{SystemClock::instance()};
    // Given a value beforehand so that the check after the trim can tell that deleting entries
    // clears it.
    index.with([](buffer::BufferIndex& i) { i.linked_since = 5; });
    auto lines = testing::logged_lines([&] {
        enforce_size_limit(state, library, index, std::nullopt, false);
        if (library.entry_count() != 3) ::_exit(3);
        if (index.with([](buffer::BufferIndex& i) { return i.linked_since.has_value(); })) ::_exit(4);
    });
    std::sort(lines.begin(), lines.end());  // in the folder's listing order
    EXPECT_EQ(lines, (std::vector<std::string>{"Deleting saved entry 2 \"Entry 2\" to stay under 1 GB",
                                               "Deleting saved entry 3 \"Entry 3\" to stay under 1 GB"}));
    // Once the library's count has been checked, the folders on disk must agree with it: the
    // deleted entries are gone from there as well.
    EXPECT_TRUE(fs::exists(kept / "1"));
    EXPECT_FALSE(fs::exists(kept / "2"));
    EXPECT_FALSE(fs::exists(kept / "3"));
    EXPECT_TRUE(fs::exists(kept / "4"));
}

}  // namespace
}  // namespace tickreel::kept
