/*
 * Pins the JSON form of UpdateStatus: which keys are printed, their order, how numbers look and
 * that the text reads back to an equal status. The comparisons are on exact text, so a renamed key
 * or a changed number format fails here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.h"
#include "update/status.h"

namespace tickreel::update {
namespace {

// checkedMs and skipped print as null when unset, while keys such as version, percent and error
// are left out.
TEST(UpdateStatusForm, IdleStatusPrintsOnlyTheAlwaysPresentKeys) {
    EXPECT_EQ(json::dump(UpdateStatus{}.to_value()),
              R"({"checkedMs":null,"installOnQuit":false,"portable":false,"skipped":null,"state":"idle"})");
}

// The comma in each searched text ends the number, so 100.0 can't pass as 100 or 100.00. NaN has
// no JSON form and prints as null, with its key kept.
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

// The keys come out in alphabetical order, not in the order they are set here.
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
    EXPECT_EQ(text, R"({"announced":"1.8.0","bannerHidden":"1.7.5","blocked":"b","checkedMs":1700000000000,)"
                    R"("date":"2026-12-01","error":"e","installOnQuit":true,"notes":"Notes","percent":3.0,)"
                    R"("portable":true,"skipped":"1.7.9","state":"upToDate","version":"1.8.0"})");
    EXPECT_EQ(UpdateStatus::from_value(nlohmann::json::parse(text)).value(), s);
    EXPECT_EQ(UpdateStatus::from_value(UpdateStatus{}.to_value()).value(), UpdateStatus{});
}

TEST(UpdateStatusForm, StateWordsRoundTrip) {
    const char* words[] = {"unavailable", "idle",  "checking",    "upToDate",   "available",
                           "preparing",   "ready", "downloading", "installing", "failed"};
    // The words are listed by the enum's numeric values, so a state inserted or moved in
    // UpdateState needs the same change in this list and in the count of 10.
    for (int i = 0; i < 10; ++i) {
        const auto state = static_cast<UpdateState>(i);
        EXPECT_EQ(to_word(state), words[i]);
        EXPECT_EQ(update_state_from_word(words[i]), state);
    }
    EXPECT_FALSE(update_state_from_word("uptodate").has_value());
    // An unknown state word fails the whole status; it doesn't fall back to idle.
    EXPECT_FALSE(UpdateStatus::from_value(nlohmann::json{{"state", "uptodate"}}).has_value());
}

}  // namespace
}  // namespace tickreel::update
