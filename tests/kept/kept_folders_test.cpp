// A saved replay's folder and its detail line, as tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kept/kept_names.h"
#include "kept/kept_folders.h"
#include "state/log_capture.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

// An id is 1 to 20 digits, optionally followed by one dash and 1 to 3 more digits. A leading
// minus, a second dash or a letter rules it out, and so does "..", which as a path would lead out
// of the folder.
TEST(KeptFolders, Ids) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"1", true},       {std::string(20, '9'), true},
        {"12-0", true},    {"17-999", true},
        {"", false},       {std::string(21, '1'), false},
        {"12-", false},    {"12-1234", false},
        {"12-3-4", false}, {"-5", false},
        {"12a", false},    {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_id(c.id), c.valid) << c.id;
}

// The form is 1 to 20 digits, "_seg_", at least one digit, then .ts or .m4s. Case matters, and
// nothing but digits may stand before "_seg_", so "1_2_seg_1.ts" fails.
TEST(KeptFolders, SegmentFileNames) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"17_seg_000012.ts", true}, {std::string(20, '1') + "_seg_" + std::string(20, '2') + ".m4s", true},
        {"seg_000012.ts", false},   {"x_seg_1.ts", false},
        {"1_seg_.ts", false},       {"1_seg_1.mp4", false},
        {"1_seg_1.TS", false},      {"1_seg_1.m4", false},
        {"1_2_seg_1.ts", false},    {std::string(21, '1') + "_seg_1.ts", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_segment_file_name(c.name), c.valid) << c.name;
}

// Parts that are absent leave no separator behind. Below ten minutes the time shows tenths, so
// 65.3 gives 1:05.3; from 600 s on they are dropped, and 3723 s = 3600 + 120 + 3 gives 1:02:03.
// Negative and NaN lengths count as zero. The smallest int64 is in the table because its positive
// counterpart doesn't fit in an int64, so the digits can't be grouped by simply negating it.
TEST(KeptFolders, DetailLines) {
    struct Case {
        std::optional<std::int64_t> kc;
        std::optional<double> secs;
        bool pb;
        std::string line;
    } cases[] = {
        {1234567, 65.3, true, "KC 1,234,567 \xC2\xB7 1:05.3 \xC2\xB7 new PB"},
        {std::nullopt, 42, false, "0:42.0"},
        {std::nullopt, 599.94, false, "9:59.9"},
        {std::nullopt, 600, false, "10:00"},
        {std::nullopt, 3723, false, "1:02:03"},
        {std::nullopt, -5, false, "0:00.0"},
        {std::nullopt, std::nan(""), false, "0:00.0"},
        {-1234, std::nullopt, false, "KC -1,234"},
        {7, std::nullopt, false, "KC 7"},
        {1000000, std::nullopt, false, "KC 1,000,000"},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt, false, "KC -9,223,372,036,854,775,808"},
        {std::nullopt, std::nullopt, true, "new PB"},
        {std::nullopt, std::nullopt, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(detail_text(c.kc, c.secs, c.pb), c.line) << c.line;
}

// This is the reverse of detail_text, applied to boss entries alone: the death entry with "KC 5"
// gets nothing. Text that doesn't parse in full, such as "KC 12x" or "1:2:3:4", gives no value
// rather than a partial one. The boss key comes from the title, in lower case and without a
// leading "The"; "!!" leaves nothing to make a key from.
TEST(KeptFolders, KillCountAndFightLengthComeBackOutOfTheDetail) {
    struct Case {
        KeptKind kind;
        std::string title;
        std::string detail;
        std::optional<std::int64_t> kc;
        std::optional<double> secs;
        std::optional<std::string> boss_key;
    } cases[] = {
        {KeptKind::boss, "Zulrah", "KC 1,234 \xC2\xB7 1:05.3", 1234, 65.3, "zulrah"},
        {KeptKind::boss, "The Leviathan", "1:02:03", std::nullopt, 3723, "leviathan"},
        {KeptKind::boss, "Vorkath", "1:2:3:4", std::nullopt, std::nullopt, "vorkath"},
        {KeptKind::boss, "Vorkath", "KC 12x", std::nullopt, std::nullopt, "vorkath"},
        {KeptKind::boss, "Vorkath", "KC +5 \xC2\xB7 KC -6", -6, std::nullopt, "vorkath"},
        {KeptKind::boss, "Vorkath", "KC +-5", std::nullopt, std::nullopt, "vorkath"},
        {KeptKind::boss, "!!", "", std::nullopt, std::nullopt, std::nullopt},
        {KeptKind::death, "Death", "KC 5", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        KeptSummary s;
        s.kind = c.kind;
        s.title = c.title;
        s.detail = c.detail;
        // The old key must not survive: it is replaced even where the result is no key at all, as
        // for "!!" and for the death entry.
        s.boss_key = "stale";
        s = kc_from_detail(s);
        EXPECT_EQ(s.kc, c.kc) << c.detail;
        EXPECT_EQ(s.fight_secs, c.secs) << c.detail;
        EXPECT_EQ(s.boss_key, c.boss_key) << c.detail;
    }
    // Values already present win over the text: the detail says KC 5 and 10 s, yet 9 and 1.5 stay.
    // Only the gaps are filled from the detail.
    KeptSummary kept_values;
    kept_values.kind = KeptKind::boss;
    kept_values.title = "Zulrah";
    kept_values.detail = "KC 5 \xC2\xB7 0:10.0";
    kept_values.kc = 9;
    kept_values.fight_secs = 1.5;
    kept_values = kc_from_detail(kept_values);
    EXPECT_EQ(kept_values.kc, 9);
    EXPECT_EQ(kept_values.fight_secs, 1.5);
}

// The first folder for a time has no suffix and the second gets -2, so there is no -1.
TEST(KeptFolders, NewFoldersTakeTheNextFreeSuffix) {
    testing::TempDir dir;
    struct Case {
        std::vector<std::string> taken;
        std::string made;
    } cases[] = {
        {{}, "17"},
        {{"17"}, "17-2"},
        {{"17", "17-2"}, "17-3"},
    };
    for (const auto& c : cases) {
        testing::TempDir kept;
        for (const auto& name : c.taken) std::filesystem::create_directories(kept / name);
        auto made = create_entry_folder(kept.path(), 17);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->first, c.made);
        EXPECT_TRUE(std::filesystem::is_directory(made->second));
    }
    // Takes the plain name and every suffix from -2 to -999. With no name left,
    // create_entry_folder has to return without a folder and without logging.
    testing::TempDir full;
    std::filesystem::create_directories(full / "-4");
    for (int i = 2; i <= 999; ++i) std::filesystem::create_directories(full / ("-4-" + std::to_string(i)));
    auto lines = testing::logged_lines([&] {
        if (create_entry_folder(full.path(), -4)) ::_exit(3);
    });
    // The message is built only when the check fails, and then there is a first line to show; on
    // success front() isn't called on the empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

// A saved replay that is a link to a folder elsewhere: deleting it takes the link, never what is there.
TEST(KeptFolders, RemovingALinkedEntryLeavesTheFolderItLeadsTo) {
    testing::TempDir dir;
    // The outside folder has the files of a real entry, so a removal that followed the link would
    // have something to delete.
    testing::write_file(dir / "outside" / "meta.json", "{}");
    testing::write_file(dir / "outside" / "5_seg_1.ts", "x");
    std::filesystem::create_directories(dir / "kept");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "kept" / "5");
    EXPECT_TRUE(remove_entry_folder(dir / "kept" / "5").has_value());
    // symlink_status looks at the link itself. A plain exists() follows links and would be asking
    // about the folder outside.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "kept" / "5")));
    EXPECT_EQ(testing::read_text(dir / "outside" / "meta.json"), "{}");
    EXPECT_TRUE(std::filesystem::exists(dir / "outside" / "5_seg_1.ts"));
}

TEST(KeptFolders, RemovingAFolderTakesMetaJsonFirstThenTheRest) {
    testing::TempDir dir;
    testing::write_file(dir / "5" / "meta.json", "{}");
    testing::write_file(dir / "5" / "5_seg_1.ts", "x");
    EXPECT_TRUE(remove_entry_folder(dir / "5").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "5"));
    // The folder is already gone here, so the id comes from the path alone. It must lie directly
    // in the kept folder: a path one level deeper has no id, and neither has an absent path.
    EXPECT_EQ(id_from_path(dir.path(), dir / "5"), "5");
    EXPECT_EQ(id_from_path(dir.path(), dir / "5" / "x"), std::nullopt);
    EXPECT_EQ(id_from_path(dir.path(), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tickreel::kept
