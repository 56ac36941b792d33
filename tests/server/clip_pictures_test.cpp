// Clips of footage made with the recorder's own encoder arguments (MPEG-TS and fragmented MP4, with a
// tone), cut by the clips thread and by POST /api/clip over the buffer and over a saved replay. Every
// picture draws its own number, so each clip is checked by what it shows: its first picture is the
// footage's keyframe at or before Begin, its last is End's picture or later, its sound starts with its
// first picture, and its replay data puts that picture where the footage has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/encoders.h"
#include "parts_builder.h"
#include "replaydata/clip_data.h"
#include "replaydata/writer_bench.h"
#include "kept/kept_library.h"
#include "server/routes_clips.h"
#include "server/routes_kept.h"
#include "server_fixture.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFps = 30;
constexpr int kSeconds = 36;
constexpr const char* kRun = "1700000000000";
constexpr double kFrameSecs = 1.0 / kFps;
constexpr double kAudioFrameSecs = 1024.0 / 48000;

// Numbered pictures encoded as the recorder encodes them.
testing::TestPicture recorded_picture() {
    testing::TestPicture picture = testing::numbered_picture(kFps);
    picture.encoder = encoders::encoder_args("libx264", kFps);
    const auto keys = encoders::keyframe_args();
    picture.encoder.insert(picture.encoder.end(), keys.begin(), keys.end());
    return picture;
}

using Picture = testing::NumberedPicture;

struct FootageSegment {
    std::int64_t pdt = 0;
    double dur = 0;
    std::vector<Picture> pictures;
};

struct Streams {
    double video = NAN;
    double audio = NAN;
};

Streams stream_starts(const fs::path& clip) {
    Streams starts;
    std::istringstream lines(testing::probe_entries(clip, "stream=codec_type,start_time"));
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        (line.starts_with("video,") ? starts.video : starts.audio) = std::stod(line.substr(comma + 1));
    }
    return starts;
}

replaydata::ClipToWrite clip_to_write(const clips::SavedClip& saved) {
    replaydata::ClipToWrite clip{saved.path, {}, {false, saved.start_secs, saved.length_secs}, saved.title,
                                 std::nullopt, false};
    for (const auto& s : saved.segments) clip.segments.push_back({s.path(), s.pdt, s.dur});
    return clip;
}

// What each segment of the made footage shows, one picture a line: "segment number secs key".
constexpr const char* kPicturesFile = "pictures.txt";

// The footage, made once for every case of one container: the run, and the pictures each of its segments
// shows (reading them back takes FFmpeg longer than making them). Cases copy the run into their own buffer.
const fs::path& made_footage(bool fmp4) {
    const auto make = [fmp4](const fs::path& dir) {
        if (!testing::make_hls_run(dir, kRun, fmp4, kSeconds, 1, "libx264", recorded_picture(), 2)) return false;
        const fs::path scratch = dir / "scratch";
        fs::create_directories(scratch);
        std::vector<fs::path> segments;
        for (const auto& entry : fs::directory_iterator(dir / kRun))
            if (entry.path().filename().string().starts_with("seg_")) segments.push_back(entry.path());
        std::sort(segments.begin(), segments.end());
        std::ofstream out(dir / kPicturesFile);
        for (const auto& segment : segments)
            for (const auto& p : testing::segment_pictures(segment, scratch))
                out << fmt::format("{} {} {} {}\n", segment.filename().string(), p.number, p.secs, p.key ? 1 : 0);
        fs::remove_all(scratch);
        return static_cast<bool>(out);
    };
    if (fmp4) {
        static const fs::path made = testing::made_once("clip-pictures-fmp4", make);
        return made;
    }
    static const fs::path made = testing::made_once("clip-pictures-ts", make);
    return made;
}

std::map<std::string, std::vector<Picture>> read_pictures(const fs::path& file) {
    std::map<std::string, std::vector<Picture>> pictures;
    std::ifstream in(file);
    std::string segment;
    Picture p;
    int key = 0;
    while (in >> segment >> p.number >> p.secs >> key) {
        p.key = key != 0;
        pictures[segment].push_back(p);
    }
    return pictures;
}

class ClipPictures : public ::testing::TestWithParam<bool> {
protected:
    replaydata::test::WriterBench bench;
    testing::TempDir data;
    std::optional<clips::SavedClip> saved;  // the latest clip written, as its replay data was asked for
    clips::ClipParts clip_parts(const testing::TestParts& p) {
        auto clip = testing::clip_parts(p, data.path());
        clip.write_replay_data = [this](const clips::SavedClip& written) {
            saved = written;
            replaydata::write_clip_replay_data(bench.parts, clip_to_write(written));
        };
        return clip;
    }
    testing::TestParts parts = testing::make_parts(data.path());
    std::shared_ptr<clips::ClipWriter> writer = std::make_shared<clips::ClipWriter>(clip_parts(parts));
    testing::ServerFixture fx{
        {[this](RouteTable& table) { add_clip_routes(table, testing::clip_route_parts(parts, writer)); },
         [this](RouteTable& table) { add_kept_routes(table, testing::kept_route_parts(parts)); }},
        parts};
    std::vector<FootageSegment> footage;

    void SetUp() override {
        const fs::path& made = made_footage(GetParam());
        ASSERT_FALSE(made.empty()) << "ffmpeg could not make the footage";
        fs::copy(made / kRun, fx.buffer_dir() / kRun, fs::copy_options::recursive);
        ASSERT_TRUE(testing::end_run_at(fx.buffer_dir(), kRun, state::now_ms()));
        const auto index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
        parts.buffer_index->with([&](buffer::BufferIndex& i) { i = index; });
        parts.kept_library->replace(kept::load_library(fx.dir() / "recordings" / "kept"));
        const auto pictures = read_pictures(made / kPicturesFile);
        for (const auto& s : index.segments_between(INT64_MIN, INT64_MAX)) {
            const auto found = pictures.find(s.path().filename().string());
            footage.push_back({s.pdt, s.dur, found == pictures.end() ? std::vector<Picture>{} : found->second});
            ASSERT_FALSE(footage.back().pictures.empty()) << s.path();
            ASSERT_TRUE(footage.back().pictures.front().key) << s.path();
        }
        ASSERT_EQ(footage.size(), static_cast<std::size_t>(kSeconds / 2));
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply post(const std::string& target, const std::string& body) {
        return testing::raw_request(
            fx.port(),
            testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: application/json"}, body),
            120'000);
    }

    const FootageSegment& segment_at(std::int64_t ms) const {
        const FootageSegment* holder = &footage.front();
        for (const auto& s : footage)
            if (s.pdt <= ms) holder = &s;
        return *holder;
    }
    // The picture that shows at `ms` on the footage's clock.
    const Picture& picture_at(std::int64_t ms) const {
        const Picture* shown = &footage.front().pictures.front();
        for (const auto& s : footage)
            for (const auto& p : s.pictures)
                if (static_cast<double>(s.pdt) + p.secs * 1000 <= static_cast<double>(ms)) shown = &p;
        return *shown;
    }
    // The footage's keyframe at or before `ms`, inside the segment that holds it (ms are whole, so a
    // keyframe within 2 ms after counts as on it).
    const Picture& keyframe_at(std::int64_t ms) const {
        const FootageSegment& s = segment_at(ms);
        const Picture* key = &s.pictures.front();
        for (const auto& p : s.pictures)
            if (p.key && p.secs <= static_cast<double>(ms - s.pdt) / 1000 + 0.002) key = &p;
        return *key;
    }
    // Where the footage shows picture `number`, on its clock.
    double footage_ms_of(int number) const {
        for (const auto& s : footage)
            for (const auto& p : s.pictures)
                if (p.number == number) return static_cast<double>(s.pdt) + p.secs * 1000;
        return NAN;
    }
    std::int64_t footage_end_ms() const { return footage.back().pdt + std::llround(footage.back().dur * 1000); }

    // What every clip promises, whoever cut it.
    void check_clip(const fs::path& clip, std::int64_t begin_ms, std::int64_t end_ms, const std::string& what) {
        SCOPED_TRACE(what);
        const auto numbers = testing::picture_numbers(clip);
        ASSERT_FALSE(numbers.empty());
        const Picture& key = keyframe_at(begin_ms);
        EXPECT_EQ(numbers.front(), key.number) << "its first picture is the keyframe at or before Begin";
        EXPECT_GE(numbers.back(), picture_at(std::min(end_ms, footage_end_ms() - 1)).number)
            << "its last picture is End's or later";
        const Streams starts = stream_starts(clip);
        EXPECT_NEAR(starts.audio, starts.video, kAudioFrameSecs) << "its sound starts with its first picture";

        ASSERT_TRUE(saved && saved->path == clip);
        const double lead_ms = static_cast<double>(begin_ms) - footage_ms_of(numbers.front());
        const double asked_secs = static_cast<double>(std::min(end_ms, footage_end_ms()) - begin_ms) / 1000;
        EXPECT_NEAR(saved->length_secs, asked_secs + lead_ms / 1000, 2 * kFrameSecs)
            << "its length counts the lead before Begin";
        const auto side =
            json::parse(testing::read_text(replaydata::clip_data_path(bench.dir / "data", clip).side));
        const double first_picture_ms =
            side["origin"].get<double>() + side["picture"].get<double>();
        EXPECT_NEAR(first_picture_ms, footage_ms_of(numbers.front()), 1000.0 / kFps)
            << "its replay data's time 0 is its first picture";
    }

    fs::path highlight_clip(std::int64_t begin_ms, std::int64_t end_ms) {
        return write_pending({.id = clips::next_clip_id(),
                              .title = "Drop",
                              .start_ms = begin_ms,
                              .end_ms = end_ms,
                              .focus_ms = begin_ms,
                              .taken = true,
                              .highlight = clips::HighlightKind::drop});
    }
    fs::path write_pending(const clips::PendingClip& clip) {
        saved.reset();
        writer->parts().clips->change([&](clips::ClipLists& lists) {
            lists.pending.push_back(clip);
            return false;
        });
        writer->write_all({clip});
        return saved ? saved->path : fs::path();
    }

    // POST /api/clip over a timeline's snapshot, from `begin_ms` to `end_ms` on the footage's clock.
    fs::path route_clip(const json& timeline, std::int64_t begin_ms, std::int64_t end_ms) {
        saved.reset();
        double t = 0;
        double start = NAN;
        for (const auto& s : timeline["segments"]) {
            if (s["pdt"].get<std::int64_t>() <= begin_ms) start = t + static_cast<double>(begin_ms - s["pdt"].get<std::int64_t>()) / 1000;
            t += s["dur"].get<double>();
        }
        const double end = start + static_cast<double>(end_ms - begin_ms) / 1000;
        auto reply = post("/api/clip", fmt::format(R"({{"snapshot":{},"start":{},"end":{}}})",
                                                   timeline["snapshot"].get<std::uint64_t>(), start, end));
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return {};
        return json::parse(reply.body)["path"].get<std::string>();
    }
    json buffer_timeline() { return json::parse(fx.get("/api/timeline", {origin()}).body); }
    json saved_replay_timeline() {
        auto kept = post("/api/keep", fmt::format(R"({{"snapshot":{},"start":0,"end":{},"title":"Whole"}})",
                                                  buffer_timeline()["snapshot"].get<std::uint64_t>(), kSeconds));
        EXPECT_EQ(kept.status, 200) << kept.body;
        const std::string id = json::parse(kept.body)["id"];
        return json::parse(fx.get("/api/kept/" + id + "/timeline", {origin()}).body);
    }
};

TEST_P(ClipPictures, EveryCallerStartsOnTheKeyframeAtOrBeforeBegin) {
    const auto key_after_first = [](const FootageSegment& s) {
        return std::find_if(s.pictures.begin() + 1, s.pictures.end(), [](const Picture& p) { return p.key; })->secs;
    };
    const auto at = [&](std::size_t segment, double secs) {
        return footage[segment].pdt + std::llround(secs * 1000);
    };
    struct Case {
        const char* what;
        std::int64_t begin_ms;
        std::int64_t end_ms;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, std::int64_t begin, std::int64_t length_ms) {
        cases.push_back({what, begin, begin + length_ms});
    };
    add("on a keyframe", at(1, key_after_first(footage[1])), 4000);
    add("just after a keyframe", at(1, key_after_first(footage[1]) + 0.012), 4000);
    add("just before the next keyframe", at(2, key_after_first(footage[2]) - 0.012), 4000);
    add("mid-segment", at(3, 1.0), 3000);
    add("a segment's last frame", at(4, footage[4].pictures.back().secs + 0.001), 3000);
    add("the last segment", at(footage.size() - 1, 0.5), 5000);

    const json buffer = buffer_timeline();
    const json replay = saved_replay_timeline();
    for (const auto& c : cases) {
        check_clip(highlight_clip(c.begin_ms, c.end_ms), c.begin_ms, c.end_ms, fmt::format("highlight, {}", c.what));
        check_clip(route_clip(buffer, c.begin_ms, c.end_ms), c.begin_ms, c.end_ms, fmt::format("buffer, {}", c.what));
        check_clip(route_clip(replay, c.begin_ms, c.end_ms), c.begin_ms, c.end_ms,
                   fmt::format("saved replay, {}", c.what));
    }
}

TEST_P(ClipPictures, TheLastThirtySecondsAreAllInTheClip) {
    const std::int64_t end = footage_end_ms();
    const fs::path clip = write_pending(
        {.id = clips::next_clip_id(), .start_ms = end - 30'000, .end_ms = end, .focus_ms = end, .secs = 30, .taken = true});
    check_clip(clip, end - 30'000, end, "the last 30 s");
}

INSTANTIATE_TEST_SUITE_P(Footage, ClipPictures, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FragmentedMp4" : "MpegTs"; });

}  // namespace
}  // namespace tickreel::server
