/*
 * Checks the pieces of the live view one by one, from choosing a picture size to ending an idle
 * thread. Viewers register their wishes with a hub, whose summary settles codec and width;
 * statuses and frames go out through the hub's channel, and each client turns them into multipart
 * parts. The cutters are fed hand-built JPEG and FLV bytes split at various places, since a pipe
 * read can end anywhere. The last test runs the real thread with a source that has no window and a
 * clock moved by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/live.h"
#include "capture/live_cut.h"
#include "capture/live_stream.h"
#include "capture/peers.h"

namespace tickreel::live {
namespace {

using namespace std::chrono_literals;

TEST(LiveOutputSize, FollowsTheWantedWidthWithinTheCapsAndTheWindow) {
    struct Case {
        std::uint32_t wanted;
        std::int32_t width, height;
        bool mjpeg;
        std::uint32_t out_width, out_height;
    };
    // JPEG output stays within 960 on the longer side: 1920x1080 becomes 960x540, and the upright
    // 800x1200 becomes 640x960. H.264 may reach 1280. A wish of 100 is raised to 320, but a window
    // is never enlarged, so 200x150 stays as it is. Sides come out even (801x601 gives 800x600),
    // and an empty window still gives 2x2 rather than zero.
    const Case cases[] = {
        {1600, 1920, 1080, true, 960, 540}, {1600, 1920, 1080, false, 1280, 720},
        {1280, 800, 1200, true, 640, 960},  {100, 1920, 1080, true, 320, 180},
        {100, 200, 150, true, 200, 150},    {640, 800, 600, true, 640, 480},
        {1280, 801, 601, true, 800, 600},   {640, 0, 0, true, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output_size(c.wanted, c.width, c.height, c.mjpeg), std::pair(c.out_width, c.out_height))
            << c.wanted << " " << c.width << "x" << c.height << (c.mjpeg ? " jpeg" : " h264");
    }
}

TEST(LiveHub, OneClientWithoutH264MakesJpegForEveryoneAndStandbyClientsDoNotChoose) {
    LiveHub hub{SystemClock::instance()};
    auto a = hub.add_client({640, true, true});
    // The returned id is dropped on purpose: a client stays registered until remove_client is
    // called, which is why the count further down is still 3.
    hub.add_client({1600, true, true});
    EXPECT_TRUE(hub.summary().h264_wanted);
    EXPECT_EQ(hub.summary().wanted_width, 1600u);
    auto c = hub.add_client({800, false, true});
    EXPECT_FALSE(hub.summary().h264_wanted);
    hub.remove_client(c.client_id);
    // A standby client asks for more width and lacks H.264, yet neither changes the summary. It
    // does count as a client, so the hub still isn't unwatched.
    hub.add_client({2000, false, false});
    EXPECT_TRUE(hub.summary().h264_wanted);
    EXPECT_EQ(hub.summary().wanted_width, 1600u);
    hub.set_h264_failed();
    EXPECT_FALSE(hub.summary().h264_wanted);
    EXPECT_EQ(hub.summary().count, 3u);
    EXPECT_FALSE(hub.end_if_unwatched());
    (void)a;
}

TEST(LiveStreamQuery, ReadsWidthCodecsAndStandby) {
    using Query = std::multimap<std::string, std::string>;
    struct Case {
        Query query;
        std::uint32_t width;
        bool h264, active;
    };
    // Codec names are trimmed but compared case by case, so "H264" isn't recognised and the viewer
    // gets JPEG. Just the value 1 means standby; 0 and 2 both leave the client active.
    const Case cases[] = {
        {{}, 1280, false, true},
        {{{"codecs", "mjpeg, h264"}}, 1280, true, true},
        {{{"codecs", "mjpeg,H264"}}, 1280, false, true},
        {{{"codecs", " h264 "}, {"width", "640"}}, 640, true, true},
        {{{"standby", "1"}}, 1280, false, false},
        {{{"standby", "0"}}, 1280, false, true},
        {{{"standby", "2"}}, 1280, false, true},
        {{{"other", "x"}}, 1280, false, true},
    };
    for (const auto& c : cases) {
        auto prefs = read_stream_query(c.query);
        ASSERT_TRUE(prefs);
        EXPECT_EQ(prefs->width, c.width);
        EXPECT_EQ(prefs->h264, c.h264);
        EXPECT_EQ(prefs->active, c.active);
    }
    // Numbers must fit their type: 256 is one too many for standby although 2 is accepted, and
    // 4294967296 is one past the largest 32-bit width. A key given twice is refused instead of one
    // value winning.
    for (const Query& bad :
         {Query{{"standby", "x"}}, Query{{"standby", "256"}}, Query{{"width", "-1"}}, Query{{"width", "4294967296"}},
          Query{{"width", ""}}, Query{{"width", "1"}, {"width", "2"}}}) {
        auto refused = read_stream_query(bad);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message.starts_with("Failed to deserialize query string: "));
    }
}

TEST(LiveStreamParts, StatusesAndPicturesAreWrittenAsTheViewerReadsThem) {
    LiveStatus live{.state = "live", .capture = 3, .size = std::pair(960u, 540u), .codec = LiveCodec::mjpeg};
    EXPECT_EQ(status_json(live), R"({"codec":"mjpeg","height":540,"state":"live","width":960})");
    // The length is given because the bytes contain a zero, which would otherwise end the string.
    // Bytes two to four (64 00 1f) become the codec name's suffix, while the description is the
    // whole configuration in hex.
    LiveStatus h264{.config = std::string("\x01\x64\x00\x1f\xff", 5), .state = "live", .codec = LiveCodec::h264};
    EXPECT_EQ(status_json(h264),
              R"({"codec":"h264","config":{"codec":"avc1.64001f","description":"0164001fff"},"state":"live"})");
    LiveStatus failed{.error = "No such file", .state = "failed"};
    EXPECT_EQ(status_json(failed), R"({"error":"No such file","state":"failed"})");
    // Picture parts carry X-Key, status parts don't. Content-Length counts the body alone, without
    // the line break that closes the part.
    EXPECT_EQ(make_part("video/h264", true, "ab"),
              "--live-part\r\nContent-Type: video/h264\r\nContent-Length: 2\r\nX-Key: 1\r\n\r\nab\r\n");
    EXPECT_EQ(
        status_part(LiveStatus{}),
        "--live-part\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"state\":\"starting\"}\r\n");
}

TEST(LiveStreamClient, ForwardsOnlyPicturesOfTheLiveCaptureAndStandbyGetsNone) {
    auto hub = std::make_shared<LiveHub>(SystemClock::instance());
    Client watcher(hub, {640, false, true});
    Client standby(hub, {640, false, false});
    EXPECT_NE(watcher.next_part()->find(R"({"state":"starting"})"), std::string::npos);
    EXPECT_NE(standby.next_part()->find(R"({"state":"starting"})"), std::string::npos);
    hub->publish_status({.state = "live", .capture = 2, .codec = LiveCodec::mjpeg});
    // This frame belongs to capture 1 while the published status says capture 2, so it must not
    // reach the watcher: a late picture of an ended capture could have another size or codec.
    hub->channel().send(std::make_shared<const LiveFrame>(LiveFrame{"old", 1, true, true}));
    hub->channel().send(std::make_shared<const LiveFrame>(LiveFrame{"new", 2, true, true}));
    EXPECT_NE(watcher.next_part()->find(R"("state":"live")"), std::string::npos);
    auto picture = watcher.next_part();
    EXPECT_TRUE(picture->starts_with("--live-part\r\nContent-Type: image/jpeg\r\n")) << *picture;
    EXPECT_TRUE(picture->ends_with("\r\n\r\nnew\r\n"));
    EXPECT_NE(standby.next_part()->find(R"("state":"live")"), std::string::npos);
    // Nothing more for a second: the last status again.
    EXPECT_NE(standby.next_part()->find(R"("state":"live")"), std::string::npos);
}

TEST(LiveStreamClient, H264WaitsForAKeyFrameAfterALag) {
    auto hub = std::make_shared<LiveHub>(SystemClock::instance());
    Client watcher(hub, {640, true, true});
    // The first two reads use up the "starting" and "live" statuses, so that what follows can only
    // be about frames.
    watcher.next_part();
    hub->publish_status({.state = "live", .capture = 1, .codec = LiveCodec::h264});
    watcher.next_part();
    // Twenty frames pile up unread and d18 is the sole key frame. A delta frame can't be decoded
    // without the pictures before it, so the client resumes at d18; d19 then passes although it is
    // no key frame, because its predecessor was sent.
    for (int i = 0; i < 20; ++i) {
        hub->channel().send(std::make_shared<const LiveFrame>(LiveFrame{"d" + std::to_string(i), 1, false, i == 18}));
    }
    auto part = watcher.next_part();
    EXPECT_NE(part->find("X-Key: 1\r\n\r\nd18"), std::string::npos) << *part;
    part = watcher.next_part();
    EXPECT_NE(part->find("X-Key: 0\r\n\r\nd19"), std::string::npos) << *part;
}

// A JPEG with a table segment, scan data holding FF 00, FF D3 and a fill byte before its end.
std::string jpeg(char tag) {
    // The segment length 4 counts its own two bytes, leaving the tag and "q" as content. The tag
    // tells one picture from another in the tests.
    return std::string("\xFF\xD8\xFF\xDB\x00\x04", 6) + tag + "q" + std::string("\xFF\xDA\x00\x03", 4) + "s" +
           std::string("\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\xD9", 10);
}

TEST(LiveJpegCutting, WholePicturesComeOutWhereverTheReadsSplit) {
    const std::string stream = "garbage" + jpeg('a') + jpeg('b');
    // Both ends are included, so an empty push is tried too. A picture is 23 bytes after 7 of
    // garbage; a split at 29, for example, parts the first picture's final FF from its D9, and the
    // cutter has to remember the FF across calls.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        JpegCutter cutter;
        auto pictures = cutter.push(stream.substr(0, split));
        auto rest = cutter.push(stream.substr(split));
        pictures.insert(pictures.end(), rest.begin(), rest.end());
        ASSERT_EQ(pictures.size(), 2u) << "split at " << split;
        EXPECT_EQ(pictures[0], jpeg('a'));
        EXPECT_EQ(pictures[1], jpeg('b'));
    }
}

TEST(LiveJpegCutting, ABrokenStartIsDroppedAndTheNextPictureFound) {
    JpegCutter cutter;
    // After FF D8 the next byte must start a marker, and "z" doesn't. The cutter has to give up
    // that start and search on, or the real picture behind it would be swallowed.
    auto pictures = cutter.push(std::string("\xFF\xD8zz", 4) + jpeg('c'));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], jpeg('c'));
}

// Writes the lowest `width` bytes of the value, highest first: be(17, 4) gives 00 00 00 11. Higher
// bytes are cut off silently.
std::string be(std::uint32_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// An FLV tag: type, three-byte data size, seven zero bytes for timestamp and stream id, the data,
// then the size of the tag itself. That last number includes the 11 header bytes, so "script" with
// its 6 bytes ends in 17.
std::string tag(std::uint8_t type, std::string data) {
    return std::string(1, char(type)) + be(data.size(), 3) + std::string(7, '\0') + data + be(data.size() + 11, 4);
}

// The first byte holds the frame kind in its upper half and the codec in its lower: 0x17 is an
// H.264 key frame, 0x27 a delta frame, 0x12 another codec. Packet type 0 is the configuration, 1 a
// picture, 2 the end of the sequence.
std::string video(std::uint8_t frame_codec, std::uint8_t packet, std::string body) {
    return tag(9, std::string(1, char(frame_codec)) + std::string(1, char(packet)) + std::string(3, '\0') + body);
}

TEST(LiveFlvCutting, ConfigurationAndPicturesComeOutAndOtherTagsAreSkipped) {
    const std::string stream = std::string("FLV\x01\x01\x00\x00\x00\x09", 9) + be(0, 4) + tag(18, "script") +
                               video(0x17, 1, "early") + video(0x17, 0, "config") + tag(8, "audio") +
                               video(0x17, 1, "key") + video(0x27, 1, "delta") + video(0x17, 2, "") +
                               video(0x12, 1, "other codec");
    // 5 falls inside the 9-byte file header. 30 falls exactly between the script tag's data and
    // its trailing size: 13 bytes of header and first size, 11 of tag header, 6 of data.
    for (std::size_t split : {std::size_t(0), std::size_t(5), std::size_t(30), stream.size() / 2, stream.size()}) {
        FlvCutter cutter;
        auto packets = cutter.push(stream.substr(0, split));
        auto rest = cutter.push(stream.substr(split));
        packets.insert(packets.end(), rest.begin(), rest.end());
        ASSERT_EQ(packets.size(), 4u) << split;
        EXPECT_EQ(packets[0].data, "early");  // the reader drops it: no configuration yet
        EXPECT_EQ(packets[1].kind, FlvPacket::Kind::config);
        EXPECT_EQ(packets[1].data, "config");
        EXPECT_EQ(packets[2].data, "key");
        EXPECT_TRUE(packets[2].key);
        EXPECT_EQ(packets[3].data, "delta");
        EXPECT_FALSE(packets[3].key);
    }
}

TEST(LiveErrors, TheLastLineWithTextIsKeptTrimmed) {
    EXPECT_EQ(last_error_line("first\n  Cannot open display :9\r\n    \n"), "Cannot open display :9");
    EXPECT_EQ(last_error_line(""), "");
    EXPECT_EQ(last_error_line("\n \r\n"), "");
}

// No window to capture; counts the thread's passes, each of which asks first whether the program quits.
class CountingSource final : public LiveSource {
public:
    std::variant<LiveTarget, std::string> target() override { return std::string("closed"); }
    Result<platform::Child> spawn(const LiveTarget&, std::uint32_t, std::uint32_t, bool) override {
        return std::unexpected(Error("no FFmpeg here"));
    }
    bool quitting() override {
        // Atomic, because the live view's thread counts while the test's thread reads.
        ++passes;
        return false;
    }
    std::atomic<int> passes{0};
};

TEST(LiveView, AThreadNobodyWatchesEndsWhenItsClockHasPassedTheIdleTime) {
    ManualClock clock;
    auto source = std::make_unique<CountingSource>();
    // Taken before the source is moved into the view, which owns it from then on; the reference
    // holds as long as the view lives.
    auto& counted = *source;
    LiveView view(std::move(source), clock);
    view.ensure_running();
    // Ten passes take longer than the idle time in real time; the thread's own clock hasn't moved.
    ASSERT_TRUE(testing::wait_until([&] { return counted.passes >= 10; }, 30s));
    // Refused while the thread runs. Once it succeeds, the thread has given up its claim, which is
    // how the test sees that it ended.
    EXPECT_FALSE(view.hub()->claim_running());
    clock.advance(1500);
    EXPECT_TRUE(testing::wait_until([&] { return view.hub()->claim_running(); }, 30s));
}

}  // namespace
}  // namespace tickreel::live
