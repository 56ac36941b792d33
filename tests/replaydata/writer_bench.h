// The replay data writer's parts over a temporary folder (an application state, an empty journal and
// library, the analyses' caches, FFmpeg from PATH), and clips cut from footage as the clips thread cuts them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "clips/clip_files.h"
#include "history/kill_history.h"
#include "replaydata/clip_job.h"
#include "support/test_support.h"

namespace tickreel::replaydata::test {

struct WriterBench {
    testing::TempDir dir;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "rec", dir / "clips");
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    WriterParts parts = [this] {
        WriterParts p{.clock = SystemClock::instance()};
        p.state = app;
        p.journal = journal;
        p.library = std::make_shared<kept::LibraryCell>();
        p.pvm = std::make_shared<pvm::Caches>();
        p.history = std::make_shared<history::KillHistory>();
        p.splits = std::make_shared<splits::KeptSplitsCache>();
        p.index = std::make_shared<buffer::IndexCell>(SystemClock::instance());
        p.ticks = std::make_shared<ticks::TickState>(SystemClock::instance());
        auto ffmpeg = std::make_shared<state::FfmpegCell>();
        ffmpeg->set_ffmpeg_path("ffmpeg");
        p.ffmpeg = ffmpeg;
        return p;
    }();

    // The clips folder's new clip of `segments` from `offset` for `length` s, copied by the clips' own FFmpeg
    // run and placed where it really starts; none when it couldn't be written.
    std::optional<ClipToWrite> cut(std::span<const buffer::SnapshotSegment> segments, double offset,
                                   double length) const {
        std::filesystem::create_directories(dir / "clips");
        std::filesystem::create_directories(app->tmp_dir);
        auto path = clips::clip_file_name(dir / "clips", 1'700'000'000'000, "Test");
        if (!path) return std::nullopt;
        clips::ClipWrite write{
            "ffmpeg", app->tmp_dir,           {}, offset, length, *path, {}, std::chrono::milliseconds(60'000),
            {},       SystemClock::instance()};
        ClipToWrite clip{*path, {}, {false, offset, length}, "", std::nullopt, false};
        for (const auto& s : segments) {
            write.segments.push_back({s.path(), s.dur});
            clip.segments.push_back({s.path(), s.pdt, s.dur});
        }
        auto written = clips::write_clip(write);
        if (!written) return std::nullopt;
        clip.range = {false, written->start_secs, written->length_secs};
        return clip;
    }
};

}  // namespace tickreel::replaydata::test
