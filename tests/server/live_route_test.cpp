// GET /api/live/stream against a private X server, the fake game window and Debian's FFmpeg.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/live_source.h"
#include "capture/peers.h"
#include "server/routes_live.h"
#include "server_fixture.h"

namespace tickreel::server {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// type holds the bare media type, such as image/jpeg, and body holds exactly the bytes that
// Content-Length announced.
struct Part {
    std::string type;
    std::string body;
};

// One open stream: the answer's head, then its chunked body cut into multipart parts as they come.
class LiveStream {
public:
    // Returns once the head of the answer is in. Bytes that arrived behind the blank line stay in
    // raw_, where fill_body() picks them up as the first chunk.
    LiveStream(std::uint16_t port, const std::string& target) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The 5 s limit makes recv() fail on a silent stream, so a waiting test gets an empty
        // answer instead of hanging.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        // The port is argument 0 because it goes in twice: Origin has to name the same host and
        // port as Host.
        auto request = fmt::format("GET {1} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n\r\n",
                                   port, target);
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        while (raw_.find("\r\n\r\n") == std::string::npos && fill()) {}
        const auto end = raw_.find("\r\n\r\n");
        head = raw_.substr(0, end);
        raw_.erase(0, end + 4);
    }
    ~LiveStream() { close(); }
    void close() {
        // The exchange leaves -1 behind, so a test may close early to play a leaving viewer and
        // the destructor then does nothing.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    // For "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9, reads 200 and stops at
    // the next space.
    int status() const { return std::atoi(head.c_str() + head.find(' ') + 1); }
    bool head_has(const std::string& line) const { return head.find(line) != std::string::npos; }

    // The next part, or none when the stream ended or stayed silent for 5 s.
    std::optional<Part> next() {
        // Cuts before it reads: one chunk may carry several parts, and those already in body_ must
        // go out before the socket is waited on again.
        for (;;) {
            if (auto part = cut_part()) return part;
            if (!fill_body()) return std::nullopt;
        }
    }

    std::string head;

private:
    // Does one recv() and appends what came. A closed connection (0) and an error or timeout (-1)
    // both count as the end.
    bool fill() {
        char buf[65536];
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Moves whole chunks from the raw answer into the body.
    bool fill_body() {
        for (;;) {
            const auto line_end = raw_.find("\r\n");
            if (line_end != std::string::npos) {
                // The chunk size is hexadecimal. For "5\r\nhello\r\n" line_end is 1 and size is 5,
                // so the chunk is complete at 1 + 2 + 5 + 2 = 10 bytes; with fewer, the loop reads
                // more and parses the size line again.
                const auto size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
                // A chunk of size zero marks the end of a chunked body.
                if (size == 0) return false;
                if (raw_.size() >= line_end + 2 + size + 2) {
                    body_ += raw_.substr(line_end + 2, size);
                    raw_.erase(0, line_end + 2 + size + 2);
                    return true;
                }
            }
            if (!fill()) return false;
        }
    }
    // Takes one part off the front of body_, or leaves body_ untouched until the part is complete.
    // Chunk borders need not match part borders, so a part may take several fill_body() calls.
    std::optional<Part> cut_part() {
        const auto head_end = body_.find("\r\n\r\n");
        if (head_end == std::string::npos) return std::nullopt;
        // The boundary line in front of the part is included here, which is harmless because the
        // headers are searched by name.
        const auto headers = body_.substr(0, head_end);
        const auto length_at = headers.find("Content-Length: ");
        const auto type_at = headers.find("Content-Type: ");
        const auto length = std::stoul(headers.substr(length_at + 16));
        // The 4 is the blank line after the headers and the 2 is the line break that follows the
        // body.
        if (body_.size() < head_end + 4 + length + 2) return std::nullopt;
        // When Content-Type is the last header no line break follows it in headers; the count then
        // becomes huge and substr stops at the end of the text.
        Part part{headers.substr(type_at + 14, headers.find("\r\n", type_at) - type_at - 14),
                  body_.substr(head_end + 4, length)};
        body_.erase(0, head_end + 4 + length + 2);
        return part;
    }

    int fd_ = -1;
    // Received bytes still in chunked form.
    std::string raw_;
    // Bytes with the chunk framing removed, not yet cut into parts.
    std::string body_;
};

// A JPEG starts with the marker FF D8 and ends with FF D9, so a picture cut short fails here.
bool is_jpeg(const std::string& body) {
    return body.size() > 4 && body.starts_with("\xFF\xD8") && body.ends_with("\xFF\xD9");
}

// Runs the live route on a real server against a fake window on a private display. No recorder
// runs: SetUp() publishes the recording status by hand.
class LiveRoute : public ::testing::Test {
protected:
    void SetUp() override {
        testing::process_log();  // opened before the live thread writes to it
        window.emplace("800x600");
        auto ffmpeg = std::make_shared<state::FfmpegCell>();
        ffmpeg->set_ffmpeg_path("/usr/bin/ffmpeg");
        recorder->update([&](recorder::RecorderStatus& status) {
            status.recording = true;
            status.window = window->id();
            status.encoder = "libx264";
        });
        view = std::make_shared<live::LiveView>(
            std::make_unique<live::AppLiveSource>(live::SourceParts{testing::make_state(dir.path()), ffmpeg, recorder,
                                                                    std::make_shared<folders::DriveStatus>(),
                                                                    platform::Display{xvfb.display(), true}}),
            SystemClock::instance());
        fx.emplace(std::vector<RouteGroup>{[this](RouteTable& table) { add_live_route(table, view); }});
    }
    // The view is stopped while the server still exists, and only then is the server destroyed.
    void TearDown() override {
        view->stop();
        fx.reset();
    }

    // Parts until one satisfies `wanted`; none when the stream ends first.
    template <typename F>
    std::optional<Part> until(LiveStream& stream, F wanted) {
        // Parts that do not match are consumed and gone, so a later call sees only what came after
        // the match.
        while (auto part = stream.next()) {
            if (wanted(*part)) return part;
        }
        return std::nullopt;
    }

    // Declared first so that it is destroyed last: the fake window and the view both depend on
    // this display.
    testing::Xvfb xvfb;
    std::optional<testing::FakeGameWindow> window;
    testing::TempDir dir;
    std::shared_ptr<recorder::PublishedStatus> recorder = std::make_shared<recorder::PublishedStatus>();
    std::shared_ptr<live::LiveView> view;
    std::optional<testing::ServerFixture> fx;
};

// Follows one viewer through starting, live, minimized and restored, then checks that capture ends
// once all three streams are closed.
TEST_F(LiveRoute, StreamsTheStatusThenJpegPicturesAndStopsAfterTheLastViewerLeaves) {
    LiveStream stream(fx->port(), "/api/live/stream?width=640");
    EXPECT_EQ(stream.status(), 200);
    EXPECT_TRUE(stream.head_has("Content-Type: multipart/mixed; boundary=live-part")) << stream.head;
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, "application/json");
    EXPECT_EQ(nlohmann::json::parse(first->body)["state"], "starting");
    auto live = until(stream, [](const Part& p) { return p.body.find("\"live\"") != std::string::npos; });
    ASSERT_TRUE(live);
    // The window is 800x600, so a width of 640 gives a height of 640 * 600 / 800 = 480.
    EXPECT_EQ(live->body, R"({"codec":"mjpeg","height":480,"state":"live","width":640})");

    // The rate (30 a second at most) is a speed figure, not checked here: a loaded machine delivers in bursts.
    for (int pictures = 0; pictures < 30;) {
        auto part = stream.next();
        ASSERT_TRUE(part);
        // Status parts may come between pictures; they are skipped without being counted.
        if (part->type != "image/jpeg") continue;
        EXPECT_TRUE(is_jpeg(part->body));
        ++pictures;
    }

    // Several open streams still leave workers for the other routes.
    LiveStream standby_a(fx->port(), "/api/live/stream?standby=1");
    LiveStream standby_b(fx->port(), "/api/live/stream?standby=1");
    EXPECT_EQ(fx->get("/api/timeline?hold=0", {fmt::format("Origin: http://127.0.0.1:{}", fx->port())}).status, 200);

    window->command("minimize");
    // Pictures sent before the window was minimized may still be queued, so they are read past.
    auto minimized = until(stream, [](const Part& p) { return p.body.find("minimized") != std::string::npos; });
    ASSERT_TRUE(minimized);
    EXPECT_EQ(minimized->body, R"({"state":"minimized"})");
    window->command("restore");
    ASSERT_TRUE(until(stream, [](const Part& p) { return p.type == "image/jpeg"; }));

    stream.close();
    standby_a.close();
    standby_b.close();
    // The capture lingers a moment for a viewer coming back, then ends; how soon is not this test's business.
    EXPECT_TRUE(
        testing::wait_until([] { return !testing::log_lines_containing("Live view: stopped after").empty(); }, 60s));
}

TEST_F(LiveRoute, AStandbyStreamGetsAStatusASecondAndNoPicture) {
    LiveStream stream(fx->port(), "/api/live/stream?standby=1");
    EXPECT_EQ(stream.status(), 200);
    const auto start = Steady::now();
    for (int i = 0; i < 3; ++i) {
        auto part = stream.next();
        ASSERT_TRUE(part);
        EXPECT_EQ(part->type, "application/json");
    }
    // Three parts span two gaps of about a second, some 2 s in all; 1500ms leaves room for timing
    // jitter.
    EXPECT_GE(Steady::now() - start, 1500ms);  // the first at once, then one a second
    // A standby value that is not understood is answered with 400 instead of opening a stream.
    EXPECT_EQ(testing::raw_request(fx->port(),
                                   testing::request_text("GET", "/api/live/stream?standby=x", fx->port(),
                                                         {fmt::format("Origin: http://127.0.0.1:{}", fx->port())}))
                  .status,
              400);
}

}  // namespace
}  // namespace tickreel::server
