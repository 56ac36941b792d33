// The game events' door: the records every event touches, and the listeners told after them, in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/storage/game_events.h"
#include "support/test_support.h"

namespace tickreel::state {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'714'566'896'000;

// Gives each test a fixed clock, fresh records and listeners that write down what they heard. The
// records are held by shared pointers, so a test can look into the same journal and marks that the
// door writes to.
class Door : public ::testing::Test {
protected:
    void SetUp() override { testing::process_log(); }
    // A listener that notes, under `name`, what it heard and how many lines the journal held by then.
    storage::EventListener noting(std::string name) {
        // The journal's size is read at the moment of the call, and that is what proves the order:
        // a listener called too early would note 0 lines. The function keeps a pointer to the
        // fixture, so it must not outlive the test.
        return [this, name = std::move(name)](const json& event, std::int64_t now) {
            heard.push_back({name, event, now, records.journal->size()});
        };
    }
    struct Heard {
        std::string listener;
        json event;
        std::int64_t now;
        std::size_t journal_lines;
    };

    ManualClock clock{kNow, 1'000'000};
    storage::EventRecords records{std::make_shared<storage::EventJournal>(), std::make_shared<storage::HeardFrom>(),
                                  std::make_shared<storage::Encounters>()};
    std::vector<Heard> heard;
};

TEST_F(Door, AnEventIsRecordedThenToldToEachListenerInTurn) {
    const storage::GameEvents door(records, {noting("rules"), noting("history")}, clock);
    door.record_event({{"type", "equipment"}, {"source", "dink"}, {"items", json::array()}});
    // One event leaves two marks, one for the source alone and one for the source with the event
    // type, both at the clock's time.
    EXPECT_EQ(records.heard_from->heard_at("dink"), kNow);
    EXPECT_EQ(records.heard_from->heard_at("dink:equipment"), kNow);
    ASSERT_TRUE(records.journal->latest_state("equipment"));
    const auto lines = records.journal->events();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ts"], kNow);  // the journal's line has its time filled in
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].listener, "rules");
    EXPECT_EQ(heard[1].listener, "history");
    for (const auto& h : heard) {
        EXPECT_FALSE(h.event.contains("ts")) << "the listeners hear the event as it came";
        EXPECT_EQ(h.now, kNow);
        EXPECT_EQ(h.journal_lines, 1u) << "the journal holds the event before any listener hears it";
    }
}

TEST_F(Door, InstanceEventsMoveTheEncounterMarksBeforeTheListenersHear) {
    std::vector<bool> open_when_heard;
    // This listener reads the marks while it is being told, so an update made after the listeners
    // ran would show up as the old value.
    const storage::GameEvents door(
        records, {[&](const json&, std::int64_t) { open_when_heard.push_back(records.encounters->instance_open()); }},
        clock);
    // The log belongs to the whole process and may hold the same line from elsewhere, so the count
    // is taken first and the test looks for one more.
    const auto before = testing::log_lines_containing("Entered Theatre of Blood (region 12613)").size();
    door.record_event({{"type", "instance"}, {"inInstance", true}, {"encounter", "Theatre of Blood"}, {"regionId", 12613}});
    // This leaving event names neither an encounter nor a region, yet it must still close the open
    // instance and set the left mark.
    door.record_event({{"type", "instance"}, {"inInstance", false}, {"source", "app"}, {"reason", "window closed"}});
    EXPECT_EQ(testing::log_lines_containing("Entered Theatre of Blood (region 12613)").size(), before + 1);
    EXPECT_EQ(open_when_heard, (std::vector<bool>{true, false}));
    EXPECT_TRUE(records.encounters->marks().left);
    door.record_event({{"type", "instance"}, {"inInstance", true}, {"encounter", "Tzhaar Fight Caves"}, {"regionId", 9551}});
    door.record_event({{"type", "instance"}, {"inInstance", false}, {"encounter", "Tzhaar Fight Caves"}, {"regionId", 9808}});
    EXPECT_EQ(testing::log_lines_containing("Left Tzhaar Fight Caves (now in region 9808)").size(), 1u)
        << "the region of a leaving event is the one the player went to";
}

TEST_F(Door, WhatIsNoObjectIsDroppedUnseen) {
    const storage::GameEvents door(records, {noting("rules")}, clock);
    // An array, a string and a null are valid JSON but have no type to read. Each must return
    // without an exception, and neither the journal nor a listener may see it.
    for (json bad : {json::array({1}), json("boss_kc"), json(nullptr)}) door.record_event(bad);
    EXPECT_EQ(records.journal->size(), 0u);
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace tickreel::state
