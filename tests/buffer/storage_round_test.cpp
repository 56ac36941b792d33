/*
 * Runs the whole storage round against an application state loaded from a temporary folder: it
 * measures the drive, trims the footage, and prunes the journal and drawings to what footage is
 * left. The rounds use the system clock, so events and segments are placed relative to the current
 * time. The second half shows that a waiting save or clip holds back footage that the buffer's
 * limit would otherwise delete.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "buffer/upkeep.h"
#include "clips/clips.h"
#include "drawings/drawings_store.h"
#include "kept/kept_jobs.h"
#include "state/app_state.h"
#include "state/core/helpers.h"
#include "state/storage/event_journal.h"
#include "state/load.h"
#include "support/test_support.h"

namespace tickreel::buffer {
namespace {

// A drawing at a moment no footage will ever cover, so that any pruning removes it.
void draw_off_the_footage(drawings::Drawings& store, int n) {
    store.lock_buffer_drawings().list.push_back(
        {.id = fmt::format("d{}", n), .ts = 1000, .dur = 1000, .tool = "pen", .color = "red", .points = {{0.5, 0.5}}});
}

bool pruned(drawings::Drawings& store) { return store.lock_buffer_drawings().list.empty(); }

TEST(StorageRound, MeasuresTheDriveAndTrimsTheJournalToTheFootage) {
    testing::TempDir dir;
    // HOME points into the temporary folder before the state is loaded, so paths derived from it
    // stay off the real home folder.
    testing::ScopedEnv home("HOME", dir.path().string());
    buffer::IndexCell index{SystemClock::instance()};
    folders::DriveStatus drive;
    std::shared_ptr<state::AppState> app = state::load_app_state(dir / "data").state;
    index.with([&](buffer::BufferIndex& opened) {
        opened = buffer::BufferIndex::open(folders::read_folder(app->buffer_dir), SystemClock::instance());
    });
    auto events = state::load_event_records(app->data_dir, SystemClock::instance());
    const auto now = state::now_ms();
    // One event is an hour old and the other a second old, so a cut-off of a few minutes separates
    // them clearly.
    events.journal->append_event({{"type", "death"}, {"source", "dink"}, {"ts", now - 3'600'000}}, state::now_ms());
    events.journal->append_event({{"type", "loot"}, {"source", "dink"}, {"ts", now - 1'000}}, state::now_ms());

    drawings::Drawings drawn(app->data_dir);
    draw_off_the_footage(drawn, 1);
    // The two null entries stand where the waiting saves and clips would go: a round must manage
    // without them.
    StorageParts parts{{events.journal.get(), nullptr, nullptr, &drawn}, events.encounters.get()};
    storage_round(*app, index, drive, parts, SystemClock::instance());

    EXPECT_TRUE(drive.read().free.has_value());
    EXPECT_TRUE(pruned(drawn));
    auto kept = events.journal->events();
    ASSERT_EQ(kept.size(), 1u);  // no footage: only the last minutes stay
    EXPECT_EQ(kept[0]["type"], "loot");
}

// A run of twenty one-minute segments ending now, in the buffer of a program whose buffer keeps 5 minutes.
struct OldFootage {
    // Members are built in this order and destroyed in reverse. The folder and HOME must exist
    // before the state is loaded from them, and the folder must outlive everything that works
    // inside it.
    testing::TempDir dir;
    testing::ScopedEnv home{"HOME", dir.path().string()};
    std::shared_ptr<state::AppState> app = state::load_app_state(dir / "data").state;
    buffer::IndexCell index{SystemClock::instance()};
    folders::DriveStatus drive;
    storage::EventRecords events = state::load_event_records(app->data_dir, SystemClock::instance());
    const std::int64_t now = state::now_ms();

    OldFootage() {
        state::change_settings(*app, [](state::Config& c) { c.buffer_minutes = 5; });
        const auto run_dir = folders::read_folder(app->buffer_dir) / "1000";
        std::filesystem::create_directories(run_dir);
        std::string lines;
        for (int n = 0; n < 20; ++n) {
            const std::string file = fmt::format("seg_{:06}.ts", n);
            testing::write_text(run_dir / file, "x");
            // Segment n starts 20 - n minutes before `now`, so segment 0 is twenty minutes old and
            // segment 19 ends exactly at `now`.
            lines += buffer::segment_line({"1000", file, now - (20 - n) * 60'000, 60.0, std::nullopt, 1});
        }
        // The index file has to be complete before BufferIndex::open reads it in the next step.
        testing::write_text(run_dir / "index.jsonl", lines);
        index.with([&](buffer::BufferIndex& i) {
            i = buffer::BufferIndex::open(folders::read_folder(app->buffer_dir), SystemClock::instance());
        });
    }
    std::size_t segments_left() {
        return index.with([](const buffer::BufferIndex& i) { return i.segments.size(); });
    }
};

TEST(StorageRound, WaitingSavesAndClipsKeepTheirFootage) {
    for (const bool clip : {false, true}) {
        // Each pass of the loop needs its own footage, because a round deletes the files of the
        // segments it trims.
        OldFootage f;
        kept::PendingSaves saves(f.app->data_dir);
        clips::PendingClips clips(f.app->data_dir);
        // Eleven and a half minutes back lies inside segment 8, which runs from 12 to 11 minutes
        // ago. That segment must stay whole, so 8 to 19 remain: the 12 segments expected below.
        const std::int64_t start = f.now - 11 * 60'000 - 30'000;
        if (clip) {
            clips.change([&](clips::ClipLists& lists) {
                lists.pending.push_back({.id = 1, .start_ms = start, .end_ms = f.now, .focus_ms = f.now, .secs = 30});
                return false;
            });
        } else {
            saves.change([&](std::vector<kept::KeepJob>& jobs) {
                jobs.push_back(kept::KeepJob::make(kept::KeptKind::bookmark, "Marked moment", "", std::nullopt, start,
                                                   f.now, f.now));
                return false;
            });
        }
        storage_round(*f.app, f.index, f.drive, {{f.events.journal.get(), &saves, &clips}, f.events.encounters.get()},
                      SystemClock::instance());
        EXPECT_EQ(f.segments_left(), 12u) << (clip ? "a waiting clip" : "a waiting save");
    }
    // The control case: the same footage with nothing waiting keeps segments 15 to 19, which shows
    // that the 12 above came from the waiting work and not from a loose limit.
    OldFootage f;
    storage_round(*f.app, f.index, f.drive, {{f.events.journal.get()}, f.events.encounters.get()},
                  SystemClock::instance());
    EXPECT_EQ(f.segments_left(), 5u) << "without them the buffer keeps its 5 minutes";
}

}  // namespace
}  // namespace tickreel::buffer
