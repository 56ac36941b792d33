// A clip cut from footage that shows the Report Button's tick counter, with the replay data the clips
// thread writes for it: what a share adds tick edges to.
#pragma once

#include <climits>
#include <filesystem>
#include <memory>
#include <span>

#include <nlohmann/json.hpp>

#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"
#include "replaydata/writer_bench.h"
#include "state/folders/folders.h"
#include "support/test_support.h"
#include "ticks/counter_footage.h"

namespace tickreel::replaydata::test {

struct CounterClip : WriterBench {
    static constexpr const char* kRun = "1700000000000";

    // The search's 30 s don't run out here: a loaded machine may take longer over the footage.
    ManualClock clock;
    std::filesystem::path clip;

    CounterClip() { parts.ticks = std::make_shared<ticks::TickState>(clock); }

    // The buffer's playlist gets the program date-times the recorder writes, ending now.
    bool record(const ticks::test::CounterFootage& footage) {
        const std::filesystem::path buffer = folders::read_folder(app->buffer_dir);
        if (ticks::test::make_counter_footage(buffer / kRun, kRun, footage).empty()) return false;
        if (!ticks::test::date_counter_footage(buffer, kRun, state::now_ms())) return false;
        parts.index->with(
            [&](buffer::BufferIndex& index) { index = buffer::BufferIndex::open(buffer, SystemClock::instance()); });
        return true;
    }

    // A clip of 6 s from 0.5 s into the footage's second segment, with its replay data.
    bool cut() {
        const auto segments =
            parts.index->with([](buffer::BufferIndex& index) { return index.segments_between(INT64_MIN, INT64_MAX); });
        if (segments.size() < 2) return false;
        auto made = WriterBench::cut(std::span(segments).subspan(1), 0.5, 6.0);
        if (!made) return false;
        write_clip_replay_data(parts, *made);
        clip = made->clip;
        return clip_data_lacks_tick_edges(app->data_dir, clip);
    }

    nlohmann::json side() const {
        return nlohmann::json::parse(testing::read_text(clip_data_path(app->data_dir, clip).side));
    }
    nlohmann::json document() const {
        return nlohmann::json::parse(
            *gunzip(testing::read_text(clip_data_path(app->data_dir, clip).document), 1 << 22));
    }
};

}  // namespace tickreel::replaydata::test
