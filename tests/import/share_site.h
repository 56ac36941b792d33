// A share site for the import's tests: the fake site with a share's HEAD, replay data and limits answers,
// the program pointed at it, and an import slot over a temporary library.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "fake_site_peer.h"
#include "import/imports.h"
#include "support/test_support.h"

namespace tickreel::import::testing_support {

using nlohmann::json;
namespace testing = tickreel::testing;

inline constexpr const char* share_id = "abcdefghijKLMNOPQR01-_";

inline std::string gzip(std::string_view text) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string golden_document() {
    return testing::read_text(std::filesystem::path(TICKREEL_SOURCE_DIR) / "tests/fixtures/import/share-replay.json");
}

// A 6 s h264 and AAC video, made once per test program.
inline const std::filesystem::path& six_second_video() {
    static testing::TempDir dir;
    static const auto file = [] {
        auto path = dir / "share.mp4";
        platform::SpawnOptions o;
        o.argv = {"ffmpeg",    "-hide_banner",
                  "-loglevel", "error",
                  "-f",        "lavfi",
                  "-i",        "testsrc=size=320x240:rate=30",
                  "-f",        "lavfi",
                  "-i",        "sine=frequency=440:sample_rate=48000",
                  "-t",        "6",
                  "-c:v",      "libx264",
                  "-preset",   "ultrafast",
                  "-pix_fmt",  "yuv420p",
                  "-g",        "60",
                  "-c:a",      "aac",
                  "-shortest", path.string()};
        auto ran = platform::run(o);
        if (!ran || !ran->status.success()) throw std::runtime_error("ffmpeg didn't make the share video");
        return path;
    }();
    return file;
}

struct ShareSite {
    testing::TempDir dir;
    testing::FakeSite site{dir.path()};
    testing::ScopedEnv origin{"TICKREEL_SITE_ORIGIN", site.origin()};
    testing::ScopedEnv ca{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};

    std::string path(std::string_view tail) const { return std::string(tail); }

    // The site's own compression stays off: answers keep the default type, application/octet-stream.
    // The video's HEAD (a length when given), the replay data packed with gzip, and the limits answer.
    static json share_routes(std::optional<std::uint64_t> video_bytes, const std::filesystem::path& packed_file,
                             std::uint64_t max_bytes = 629'145'600) {
        json head = {{"method", "HEAD"}, {"path", std::string("/c/") + share_id + ".mp4"}, {"status", 200}};
        if (video_bytes) {
            head["declared_length"] = *video_bytes;
        } else {
            head["chunked"] = true;
        }
        return json::array(
            {head,
             {{"method", "GET"},
              {"path", std::string("/api/share/") + share_id + "/replay"},
              {"file", packed_file.string()},
              {"headers", {{"Content-Encoding", "gzip"}}}},
             {{"method", "GET"}, {"path", "/api/share/check"}, {"body", json{{"maxBytes", max_bytes}}.dump()}}});
    }
};

// An import slot over a library in `dir`/kept.
struct Slot {
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<kept::LibraryCell> library = std::make_shared<kept::LibraryCell>();
    std::shared_ptr<buffer::IndexCell> index = std::make_shared<buffer::IndexCell>(SystemClock::instance());
    std::shared_ptr<state::FootageGate> gate;
    std::shared_ptr<state::FfmpegCell> ffmpeg = std::make_shared<state::FfmpegCell>();
    std::shared_ptr<Imports> imports;

    explicit Slot(const std::filesystem::path& dir, const Clock& clock = SystemClock::instance()) {
        app = std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "recordings",
                                                dir / "clips");
        gate = std::make_shared<state::FootageGate>(app);
        std::filesystem::create_directories(app->kept_dir.read());
        library->replace(kept::load_library(app->kept_dir.read()));
        ffmpeg->set_ffmpeg_path(std::filesystem::path("ffmpeg"));
        imports = std::make_shared<Imports>(ImportParts{app, gate, library, index, &clock, {}, ffmpeg});
    }

    // The entry folders in the kept folder.
    std::vector<std::filesystem::path> entry_folders() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(app->kept_dir.read())) out.push_back(e.path());
        return out;
    }

    // The job once `done` holds for it, or the last one seen after 240 s: a busy machine cuts slowly.
    template <typename Done>
    std::optional<ImportJob> wait_for(Done&& done) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        for (;;) {
            auto job = imports->snapshot_job();
            if ((job && done(*job)) || std::chrono::steady_clock::now() > until) return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::optional<ImportJob> settled_look_up() const {
        return wait_for([](const ImportJob& j) { return j.state != ImportState::checking; });
    }
};

}  // namespace tickreel::import::testing_support
