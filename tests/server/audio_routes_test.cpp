// The microphone list and the level meter over real HTTP, against a private PulseAudio.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/routes_audio.h"
#include "server_fixture.h"
#include "state/app_state.h"
#include "support/pulse_server.h"

namespace tickreel::server {
namespace {

using namespace std::chrono_literals;

// Whether a thread of this process has that name.
bool thread_named(const std::string& name) {
    // Linux lists each thread of the process as a folder here, with its name in comm. A thread
    // that ends during the loop has no comm left to read, so it is passed over.
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return false;
    bool found = false;
    while (auto* entry = ::readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = true;
    }
    ::closedir(dir);
    return found;
}

// A request from the viewer's own page.
std::string page_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::string& body = {}) {
    // The origin has to carry the port this server listens on, which differs from one server to
    // the next, so it is built for each request.
    std::vector<std::string> headers = {"Origin: http://127.0.0.1:" + std::to_string(port)};
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return testing::request_text(method, target, port, headers, body);
}

// The condition is tested before the deadline in each round, so one that has come true by the last
// look counts even if the limit has just passed. The limit isn't enforced while done itself is
// running.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class AudioRoutes : public ::testing::Test {
protected:
    // The route callback captures this and reads parts and meter, so both must be built before the
    // server that is given it.
    AudioRoutes()
        : meter(std::make_shared<audio::MicMeter>(SystemClock::instance())),
          server({[this](RouteTable& table) { add_audio_routes(table, parts.state, meter); }}, parts) {}

    testing::RawReply get(const std::string& target) {
        return testing::raw_request(server.port(), page_request("GET", target, server.port()));
    }
    // Each call counts as a look at the meter: it starts the meter or keeps it going. Parsing is
    // told not to throw, so a reply that isn't JSON gives a discarded value.
    nlohmann::json meter_answer(const std::string& query = "") {
        auto reply = get("/api/audio/meter" + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    // Members are built in this order and destroyed in reverse. The sound server is up before the
    // meter exists, and the HTTP server goes down before the state and the meter its routes use.
    testing::PulseServer pulse;
    std::shared_ptr<audio::MicMeter> meter;
    testing::TempDir dir;
    testing::TestParts parts = testing::make_parts(dir.path());
    testing::ServerFixture server;
};

TEST_F(AudioRoutes, ListsTheMicrophonesByNameWithoutCaseAndTheUnpluggedChoiceLast) {
    // By bytes, "Test Microphone" would come before "alpha", because capitals sort first; alpha in
    // front shows that case is ignored.
    ASSERT_NE(pulse.pactl({"load-module", "module-null-source", "source_name=other", "description=alpha"}), "");
    // The chosen id matches no source and no name was ever seen for it, so it is listed with the
    // plain name "Microphone" and marked missing.
    state::change_settings(server.state(), [](state::Config& c) { c.mic_device = "unplugged-mic"; });
    auto reply = get("/api/audio/mics");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body,
              "[{\"id\":\"other\",\"name\":\"alpha\",\"isDefault\":false},"
              "{\"id\":\"testmic\",\"name\":\"Test Microphone\",\"isDefault\":true},"
              "{\"id\":\"unplugged-mic\",\"name\":\"Microphone\",\"isDefault\":false,\"missing\":true}]");
}

TEST_F(AudioRoutes, TheMeterReadsTheFedMicrophoneAndEndsAfterTheViewerStopsAsking) {
    pulse.feed_mic(1000, 0.5);
    auto first = get("/api/audio/meter");
    ASSERT_EQ(first.status, 200);
    // The first look starts the meter, so there is no sound measured yet and the level is 0.
    EXPECT_EQ(first.body, "{\"from\":\"meter\",\"level\":0.0,\"name\":\"Test Microphone\"}");
    double level = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            // Leaves time for new sound to arrive between looks. The wait ends at the first level
            // over 0.1, and that level must then already be close to the 0.5 that was fed.
            std::this_thread::sleep_for(100ms);
            level = meter_answer()["level"].get<double>();
            return level > 0.1;
        },
        10s));
    EXPECT_NEAR(level, 0.5, 0.02);
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(meter_answer()["level"].get<double>(), 0.5, 0.02);

    // Left alone, it ends by itself 2 s after the last look.
    const auto last_look = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread_named("audio-meter"));
    // Watches the thread's name and not the route, because a request would be another look and
    // would keep the meter alive.
    ASSERT_TRUE(wait_until([] { return !thread_named("audio-meter"); }, 10s));
    const auto idle = std::chrono::steady_clock::now() - last_look;
    std::printf("audio-meter ended %lld ms after the last look\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()));
    EXPECT_GE(idle, 2s);

    // The stop route ends it at once.
    meter_answer();
    // The look above starts a new meter. Its thread has to be seen running first, or the wait
    // after the stop would succeed without proving anything.
    ASSERT_TRUE(wait_until([] { return thread_named("audio-meter"); }, 10s));
    const auto stopped = std::chrono::steady_clock::now();
    auto stop = testing::raw_request(server.port(), page_request("POST", "/api/audio/meter/stop", server.port(), "{}"));
    EXPECT_EQ(stop.status, 204);
    ASSERT_TRUE(wait_until([] { return !thread_named("audio-meter"); }, 10s));
    std::printf(
        "audio-meter ended %lld ms after the stop\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()));
}

TEST_F(AudioRoutes, RefusesAnIdLongerThan512Characters) {
    // 512 characters are still accepted and 513 are not. An accepted id that matches no microphone
    // isn't an error: it answers 200, marked missing and with level 0.
    const std::string id512(512, 'x');
    EXPECT_EQ(get("/api/audio/meter?device=" + id512).status, 200);
    auto reply = get("/api/audio/meter?device=" + id512 + "x");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "That isn't a microphone's id");
    auto answer = meter_answer("?device=" + id512);
    EXPECT_EQ(answer["missing"], true);
    EXPECT_EQ(answer["level"], 0);
}

TEST_F(AudioRoutes, ReadsTheRecordingsLevelWhileARunRecordsThatMicrophone) {
    auto recording = std::make_shared<audio::AudioPipe>(audio::SoundSource::Mic, std::nullopt);
    // The recording is of the microphone the meter would open by default, so the meter can take
    // its level from the recording.
    recording->mic_status.device_id = testing::PulseServer::kMic;
    meter->set_recording_mic(recording);
    recording->level = 0.7f;
    // The first look only starts the count: what the cell held came before it.
    auto first = meter_answer();
    EXPECT_EQ(first["from"], "recording");
    EXPECT_EQ(first["level"], 0.0);
    recording->level = 0.25f;
    auto second = meter_answer();
    EXPECT_EQ(second["level"], 0.25);
    // The level came from the recording's own pipe, so no thread was started to read the
    // microphone a second time.
    EXPECT_FALSE(thread_named("audio-meter"));
}

TEST_F(AudioRoutes, AfterTheStopRouteTheRecordingsLevelStartsCountingAgain) {
    auto recording = std::make_shared<audio::AudioPipe>(audio::SoundSource::Mic, std::nullopt);
    recording->mic_status.device_id = testing::PulseServer::kMic;
    meter->set_recording_mic(recording);
    // This look starts the count and the stop below ends it. The next look is a first one again,
    // so the 0.6 set before it shows as 0.0, and 0.25 set after it comes through.
    meter_answer();
    auto stop = testing::raw_request(server.port(), page_request("POST", "/api/audio/meter/stop", server.port(), "{}"));
    EXPECT_EQ(stop.status, 204);
    // A peak that came while the page didn't look isn't shown when it looks again.
    recording->level = 0.6f;
    EXPECT_EQ(meter_answer()["level"], 0.0);
    recording->level = 0.25f;
    EXPECT_EQ(meter_answer()["level"], 0.25);
}

TEST_F(AudioRoutes, AnUnpluggedChoiceKeepsTheNameItWasLastSeenWith) {
    auto module = pulse.pactl({"load-module", "module-null-source", "source_name=deskmic", "description=DeskMic"});
    ASSERT_NE(module, "");
    state::change_settings(server.state(), [](state::Config& c) { c.mic_device = "deskmic"; });
    // This listing is what lets the app learn the name DeskMic. Without it the unplugged choice
    // would have just the general name.
    ASSERT_EQ(get("/api/audio/mics").status, 200);
    // Loading a module prints its number followed by a line break; the number alone is what
    // unloads it.
    pulse.pactl({"unload-module", module.substr(0, module.find('\n'))});
    auto reply = get("/api/audio/mics");
    EXPECT_EQ(reply.body,
              "[{\"id\":\"testmic\",\"name\":\"Test Microphone\",\"isDefault\":true},"
              "{\"id\":\"deskmic\",\"name\":\"DeskMic\",\"isDefault\":false,\"missing\":true}]");
    auto answer = meter_answer("?device=deskmic");
    EXPECT_EQ(answer["missing"], true);
    EXPECT_EQ(answer["name"], "DeskMic");
}

// A plain test without the fixture, which would start a sound server. The address leads nowhere
// and is set before the meter is made; it is unset at the end so that later tests in the process
// don't inherit it.
TEST(AudioRoutesWithoutServer, SaysTheSoundServerIsNotAvailable) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/tickreel-test/native", 1);
    auto meter = std::make_shared<audio::MicMeter>(SystemClock::instance());
    testing::TempDir dir;
    const auto parts = testing::make_parts(dir.path());
    testing::ServerFixture server(
        {[meter, state = parts.state](RouteTable& table) { add_audio_routes(table, state, meter); }}, parts);
    auto reply = testing::raw_request(server.port(), page_request("GET", "/api/audio/meter", server.port()));
    // The meter puts the failure in its JSON, with level 0 and no name, whereas the microphone
    // list answers with status 500 and a sentence.
    EXPECT_EQ(reply.body, "{\"error\":\"The sound server isn't available\",\"level\":0,\"name\":null}");
    auto mics = testing::raw_request(server.port(), page_request("GET", "/api/audio/mics", server.port()));
    EXPECT_EQ(mics.status, 500);
    EXPECT_TRUE(mics.body.starts_with("Can't list the microphones: ")) << mics.body;
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace tickreel::server
