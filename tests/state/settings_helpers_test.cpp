#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "json/writer.h"
#include "state/folder_cell.h"
#include "state/helpers.h"
#include "state/update_status.h"
#include "support/test_support.h"

namespace tickreel::state {
namespace {

using tickreel::testing::TempDir;
using tickreel::testing::write_text;

struct DecodeCase {
    std::string bytes;
    std::optional<std::string> text;
};

TEST(ReadTextFile, DecodesUtf8AndUtf16WithTheirMarks) {
    const DecodeCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xEF\xBB\xBF{}", "{}"},
        {"\xEF\xBB", std::nullopt},  // too short for a mark, and not UTF-8
        {std::string("\xFF\xFE" "a\0\xE9\0", 6), "a\xC3\xA9"},
        {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a\xF0\x9F\x98\x80"},  // a surrogate pair
        {std::string("\xFF\xFE" "a\0b", 5), std::nullopt},                      // odd byte count
        {std::string("\xFF\xFE\x3D\xD8" "a\0", 6), std::nullopt},               // unpaired high surrogate
        {std::string("\xFE\xFF\xDE\x00", 4), std::nullopt},                     // lone low surrogate
        {"\xFF", std::nullopt},
        {"\xFE", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},  // a surrogate written as UTF-8
        {"\xC0\xAF", std::nullopt},      // overlong
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.bytes;
}

TEST(ReadTextFile, FailuresKeepTheirKind) {
    TempDir dir;
    const auto missing = read_text_file(dir / "none.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, TextFileError::Kind::not_found);

    write_text(dir / "bad.json", std::string("\xFF\xFE" "a", 3));
    const auto bad = read_text_file(dir / "bad.json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, TextFileError::Kind::invalid_data);
    EXPECT_EQ(bad.error().message, "it isn't UTF-8 or UTF-16 text; save it as UTF-8");

    const auto folder = read_text_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, TextFileError::Kind::other);

    write_text(dir / "ok.json", "\xEF\xBB\xBFhello");
    EXPECT_EQ(read_text_file(dir / "ok.json").value_or(""), "hello");
}

TEST(RegularFileSize, OnlyRegularFilesHaveASize) {
    TempDir dir;
    write_text(dir / "f", "12345");
    EXPECT_EQ(regular_file_size(dir / "f"), std::optional<std::uint64_t>(5));
    EXPECT_FALSE(regular_file_size(dir.path()).has_value());
    EXPECT_FALSE(regular_file_size(dir / "missing").has_value());
    std::filesystem::create_symlink(dir / "f", dir / "link");
    EXPECT_EQ(regular_file_size(dir / "link"), std::optional<std::uint64_t>(5));
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_FALSE(regular_file_size(dir / "dangling").has_value());
}

TEST(NowMs, IsTheSystemClockInMilliseconds) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = now_ms();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(FolderCell, ReadersKeepTheOldPathAfterAReplacement) {
    FolderCell cell("/mnt/old");
    const std::filesystem::path& held = read_folder(cell);
    replace_folder(cell, "/mnt/new");
    EXPECT_EQ(held, "/mnt/old");
    EXPECT_EQ(read_folder(cell), "/mnt/new");
    replace_folder(cell, "/mnt/third");
    EXPECT_EQ(held, "/mnt/old");
    EXPECT_EQ(read_folder(cell), "/mnt/third");
}

using update::UpdateState;
using update::UpdateStatus;

TEST(UpdateStatusForm, IdleStatusPrintsOnlyTheAlwaysPresentKeys) {
    EXPECT_EQ(json::dump(UpdateStatus{}.to_value()),
              R"({"checkedMs":null,"installOnQuit":false,"portable":false,"skipped":null,"state":"idle"})");
}

TEST(UpdateStatusForm, PercentKeepsItsFloatForm) {
    UpdateStatus s;
    s.state = UpdateState::Downloading;
    s.percent = 42.5;
    EXPECT_NE(json::dump(s.to_value()).find("\"percent\":42.5,"), std::string::npos);
    s.percent = 100.0;
    EXPECT_NE(json::dump(s.to_value()).find("\"percent\":100.0,"), std::string::npos);
    s.percent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(json::dump(s.to_value()).find("\"percent\":null,"), std::string::npos);
}

TEST(UpdateStatusForm, FullStatusPrintsInKeyOrderAndReadsBack) {
    UpdateStatus s;
    s.state = UpdateState::UpToDate;
    s.version = "1.8.0";
    s.notes = "Notes";
    s.date = "2026-12-01";
    s.percent = 3.0;
    s.error = "e";
    s.checked_ms = 1700000000000;
    s.skipped = "1.7.9";
    s.install_on_quit = true;
    s.portable = true;
    s.announced = "1.8.0";
    s.banner_hidden = "1.7.5";
    s.blocked = "b";
    const std::string text = json::dump(s.to_value());
    EXPECT_EQ(text,
              R"({"announced":"1.8.0","bannerHidden":"1.7.5","blocked":"b","checkedMs":1700000000000,)"
              R"("date":"2026-12-01","error":"e","installOnQuit":true,"notes":"Notes","percent":3.0,)"
              R"("portable":true,"skipped":"1.7.9","state":"upToDate","version":"1.8.0"})");
    EXPECT_EQ(UpdateStatus::from_value(nlohmann::json::parse(text)).value(), s);
    EXPECT_EQ(UpdateStatus::from_value(UpdateStatus{}.to_value()).value(), UpdateStatus{});
}

TEST(UpdateStatusForm, StateWordsRoundTrip) {
    const char* words[] = {"unavailable", "idle",  "checking",    "upToDate",   "available",
                           "preparing",   "ready", "downloading", "installing", "failed"};
    for (int i = 0; i < 10; ++i) {
        const auto state = static_cast<UpdateState>(i);
        EXPECT_EQ(update::to_word(state), words[i]);
        EXPECT_EQ(update::update_state_from_word(words[i]), state);
    }
    EXPECT_FALSE(update::update_state_from_word("uptodate").has_value());
    EXPECT_FALSE(UpdateStatus::from_value(nlohmann::json{{"state", "uptodate"}}).has_value());
}

}  // namespace
}  // namespace tickreel::state
