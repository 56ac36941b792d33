// Finishing the saves that wait for their footage: which are due, and what becomes of them.
#include <sys/resource.h>
#include <unistd.h>

#include <tuple>

#include <gtest/gtest.h>

#include "buffer/buffer_fixture.h"
#include "platform/diskspace.h"
#include "kept/kept_save.h"
#include "state/footage_gate.h"
#include "state/storage/event_journal.h"
#include "support/scratch_file_system.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

using buffer::test::BufferFolder;
using buffer::test::kMay1;
using buffer::test::make_segment;

constexpr std::int64_t kWaitedMs = 90'000;

// A buffer of five 2 s segments from kMay1 on.
struct FilledBuffer {
    explicit FilledBuffer(std::size_t segment_bytes) {
        for (int i = 0; i < 5; ++i) {
            auto segment = make_segment("1", i, kMay1 + i * 2000);
            segment.bytes = segment_bytes;
            f.add_segment(segment);
        }
        std::filesystem::create_directories(f.temp.path() / "data");
    }
    BufferFolder f;
};

// The parts a save works with, over that buffer; saved replays go to `kept`.
struct Saving : FilledBuffer {
    explicit Saving(std::size_t segment_bytes = 100) : FilledBuffer(segment_bytes) {
        parts.library->replace(KeptLibrary{.folder = kept});
    }
    KeepJob job() const {
        auto job = KeepJob::make(KeptKind::bookmark, "Marked moment", "", std::nullopt, kMay1, kMay1 + 6'000, kMay1);
        job.made_at = f.clock.steady_ms();
        return job;
    }
    std::vector<buffer::SnapshotSegment> segments(const KeepJob& job) const {
        return parts.buffer_index->with(
            [&](const buffer::BufferIndex& index) { return index.segments_between(job.start_ms, job.end_ms); });
    }
    std::size_t saved() const {
        return parts.library->with([](const KeptLibrary& library) { return library.own_entries.size(); });
    }

    std::filesystem::path kept = f.temp.path() / "kept";
    std::shared_ptr<state::AppState> app = std::make_shared<state::AppState>(
        f.temp.path() / "data", state::Config::defaults(), f.temp.path(), f.temp.path() / "clips");
    std::shared_ptr<state::FootageGate> gate = std::make_shared<state::FootageGate>(app);
    KeptParts parts{app,
                    gate,
                    std::make_shared<LibraryCell>(),
                    std::make_shared<buffer::IndexCell>(f.open()),
                    std::make_shared<storage::EventJournal>(),
                    std::make_shared<PendingSaves>(app->data_dir),
                    {},
                    {},
                    f.clock};
};

TEST(FinishingSaves, DueJobsLeaveTheListAndTheOthersWait) {
    // The buffer holds footage up to kMay1 + 10 s.
    const struct {
        const char* name;
        std::int64_t end_ms;        // the job's end
        std::int64_t waited_ms;     // since it was made
        bool only_ready;
        bool deleting;
        bool finished;
    } cases[] = {
        {"its footage isn't all there yet", kMay1 + 20'000, 0, true, false, false},
        {"its footage is there", kMay1 - 1'000, 0, true, false, true},
        {"it waited 90 s", kMay1 + 20'000, kWaitedMs, true, false, true},
        {"nothing records", kMay1 + 20'000, 0, false, false, true},
        {"footage is being deleted", kMay1 - 1'000, 0, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::process_log();
        Saving s;
        auto [f, parts, gate, app] = std::tie(s.f, s.parts, s.gate, s.app);
        // Its range lies outside the buffer's footage, so finishing it saves nothing and says so.
        auto job = KeepJob::make(KeptKind::bookmark, "Marked moment", "", std::nullopt, c.end_ms - 5'000, c.end_ms,
                                 c.end_ms - 5'000);
        job.made_at = f.clock.steady_ms();
        parts.pending->change([&](std::vector<KeepJob>& jobs) {
            jobs.push_back(job);
            return true;
        });
        f.clock.advance(c.waited_ms);
        const auto deletion = c.deleting ? gate->begin_deletion() : std::nullopt;
        const auto said = testing::log_lines_containing("Not saving \"Marked moment\"").size();

        finish_due_saves(parts, c.only_ready, f.clock);

        EXPECT_EQ(parts.pending->empty(), c.finished);
        EXPECT_EQ(testing::log_lines_containing("Not saving \"Marked moment\": none of its footage was recorded").size(),
                  said + (c.finished ? 1 : 0));
        EXPECT_EQ(app->saving.load(), 0);
    }
}

// Every descriptor the process may open is taken for as long as it lives: the next open fails with EMFILE.
class DescriptorsSpent {
public:
    DescriptorsSpent() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit spent = saved_;
        spent.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &spent);
    }
    ~DescriptorsSpent() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorsSpent(const DescriptorsSpent&) = delete;
    DescriptorsSpent& operator=(const DescriptorsSpent&) = delete;

private:
    rlimit saved_{};
};

// A boss kill saved while every descriptor is taken (a thousand connections open) is saved once they are
// given back, rather than lost.
TEST(FinishingSaves, ASaveShortOfDescriptorsIsTriedAgainLater) {
    testing::process_log();
    Saving s;
    const KeepJob job = s.job();
    s.parts.pending->change([&](std::vector<KeepJob>& jobs) {
        jobs.push_back(job);
        return true;
    });
    {
        DescriptorsSpent spent;
        finish_due_saves(s.parts, true, s.f.clock);
    }
    EXPECT_FALSE(s.parts.pending->empty());
    EXPECT_EQ(s.saved(), 0u);
    EXPECT_EQ(testing::log_lines_containing("Trying to save \"Marked moment\" again in 10 s").size(), 1u);

    finish_due_saves(s.parts, true, s.f.clock);
    EXPECT_EQ(s.saved(), 0u) << "tried again before its time";
    s.f.clock.advance(10'000);
    finish_due_saves(s.parts, true, s.f.clock);
    EXPECT_TRUE(s.parts.pending->empty());
    EXPECT_EQ(s.saved(), 1u);
}

// The drive had room by its own count and filled up during the save: the answer says so, not that the
// footage may be gone.
TEST(KeepingSaves, ADriveThatFillsUpIsToldAsFull) {
    Saving s(64 << 10);
    testing::ScratchFileSystem drive(s.kept, "16k");
    if (!drive.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << drive.failure() << ")";
    platform::ScopedDiskSpaceSource roomy([](const std::filesystem::path&) {
        return platform::DiskSpace{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    });
    const KeepJob job = s.job();
    auto kept = keep_job(s.parts, job, s.segments(job));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().status, 507);
    EXPECT_EQ(kept.error().sentence,
              "Not enough space for this saved replay in " + s.kept.string() + ": that drive is full");
    EXPECT_EQ(s.saved(), 0u);
}

// A drive that takes no writes is named as such, not as footage that may be gone.
TEST(KeepingSaves, ADriveThatOnlyReadsIsToldAsSuch) {
    Saving s;
    testing::ScratchFileSystem drive(s.kept, "1m");
    if (!drive.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << drive.failure() << ")";
    if (!drive.make_read_only()) GTEST_SKIP() << "Can't make the tmpfs read-only here";
    const KeepJob job = s.job();
    auto kept = keep_job(s.parts, job, s.segments(job));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().status, 500);
    EXPECT_EQ(kept.error().sentence,
              "Can't save this replay in " + s.kept.string() + ": that drive can only be read, not written");
}

// Before the first saved replay there is no kept folder, and a drive that only reads can't make one: the
// answer names the drive, not footage that may be gone.
TEST(KeepingSaves, ADriveThatOnlyReadsIsToldAsSuchBeforeAnythingIsSaved) {
    Saving s;
    const std::filesystem::path recordings = s.f.temp.path() / "elsewhere";
    testing::ScratchFileSystem drive(recordings, "1m");
    if (!drive.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << drive.failure() << ")";
    if (!drive.make_read_only()) GTEST_SKIP() << "Can't make the tmpfs read-only here";
    const std::filesystem::path kept = recordings / "kept";
    s.parts.library->replace(KeptLibrary{.folder = kept});
    const KeepJob job = s.job();
    auto saved = keep_job(s.parts, job, s.segments(job));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().status, 500);
    EXPECT_EQ(saved.error().sentence,
              "Can't save this replay in " + kept.string() + ": that drive can only be read, not written");
    EXPECT_EQ(s.saved(), 0u);
}

}  // namespace
}  // namespace tickreel::kept
