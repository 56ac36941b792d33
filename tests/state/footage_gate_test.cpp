/*
 * Tests the gate that refuses work on footage while a move, an install, a deletion or a quit is
 * under way. The bench raises each hold where it comes from: the move and quitting on the app, the
 * install flag and the deletion mark through the gate. The gate then answers for them together, so
 * the tests check single holds as well as which one is named when several are up.
 */
#include <gtest/gtest.h>

#include "state/footage_gate.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

using state::FootageGate;
using state::Hold;

// The members build on each other in this order: the app needs the folder and the gate needs the
// app. Deletion marks are stored because a mark that is destroyed ends its hold at once.
struct GateBench {
    testing::TempDir dir;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "rec", dir / "clips");
    FootageGate gate{app};
    std::vector<FootageGate::Deletion> deletions;
    std::optional<std::uint64_t> move;

    void raise(Hold hold) {
        switch (hold) {
            case Hold::moving:
                move = app->moves.begin("/from", "/to", 1);
                break;
            case Hold::installing:
            case Hold::install_started:
                gate.set_installing(true);
                break;
            case Hold::deleting:
                if (auto deletion = gate.begin_deletion()) deletions.push_back(std::move(*deletion));
                break;
            case Hold::quitting:
                app->quitting = true;
                break;
        }
    }
};

TEST(FootageGate, EachHoldRefusesWithItsOwnSentenceUntilItEnds) {
    const struct {
        Hold hold;
        std::string sentence;
    } cases[] = {
        {Hold::moving, "The recordings are being moved; try again once that's done"},
        {Hold::installing, "An update is being installed"},
        {Hold::deleting, "Footage is being deleted; try again in a moment"},
        {Hold::quitting, "The app is quitting"},
    };
    for (const auto& c : cases) {
        GateBench bench;
        const auto all = {Hold::moving, Hold::installing, Hold::deleting, Hold::quitting};
        EXPECT_FALSE(bench.gate.refusal(all));
        bench.raise(c.hold);
        // Raising one hold must leave the other three down, so each is asked about.
        for (Hold other : all) EXPECT_EQ(bench.gate.holds(other), other == c.hold);
        const auto refused = bench.gate.refusal(all);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 409);
        EXPECT_EQ(refused->sentence, c.sentence);
    }
}

TEST(FootageGate, TheCallersOrderDecidesWhichHoldIsAnswered) {
    GateBench bench;
    bench.raise(Hold::deleting);
    bench.raise(Hold::moving);
    EXPECT_EQ(bench.gate.first({Hold::deleting, Hold::moving}), Hold::deleting);
    // Installing comes first in the list but isn't raised, so the answer falls to moving.
    EXPECT_EQ(bench.gate.first({Hold::installing, Hold::moving}), Hold::moving);
    EXPECT_EQ(bench.gate.first({Hold::installing, Hold::quitting}), std::nullopt);
    // Paired with texts, the holds are tried in the same way and the text of the first raised one
    // comes back.
    EXPECT_EQ(bench.gate.first({{Hold::installing, "installing"}, {Hold::moving, "moved"}, {Hold::deleting, "gone"}}),
              "moved");
    // Ending the move takes the number that begin gave, which the bench kept. The deletion is
    // still running and is answered next.
    bench.app->moves.finish(*bench.move, std::nullopt);
    EXPECT_EQ(bench.gate.first({{Hold::moving, "moved"}, {Hold::deleting, "gone"}}), "gone");
}

TEST(FootageGate, OneDeletionRunsAtATimeAndItsEndOpensTheGate) {
    GateBench bench;
    auto first = bench.gate.begin_deletion();
    ASSERT_TRUE(first);
    EXPECT_FALSE(bench.gate.begin_deletion());
    auto moved = std::move(*first);
    // This destroys the mark that was moved from; the hold now belongs to moved alone.
    first.reset();
    EXPECT_TRUE(bench.gate.holds(Hold::deleting)) << "a moved-from mark ends nothing";
    { [[maybe_unused]] auto gone = std::move(moved); }
    EXPECT_FALSE(bench.gate.holds(Hold::deleting));
    EXPECT_TRUE(bench.gate.begin_deletion());
}

}  // namespace
}  // namespace tickreel
