// The in-process reader of our MPEG-TS segments against FFmpeg's own listing of the same segment, and bytes
// that aren't such a segment.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "base/fsutil.h"
#include "clips/ts_packets.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::clips {
namespace {

namespace fs = std::filesystem;

// Within one 90 kHz tick: FFmpeg takes the segment's start through microseconds.
constexpr double kTick = 1.5 / 90'000;
// Serves as the keyframe interval, so 30 frames make one second. It has to agree with rate=30 in
// the test picture's source below.
constexpr int kFps = 30;

// Describes footage by its sound: one AAC stream for each rate, none if the list is empty. The
// picture is stream 0 and the sounds follow from 1, which is the numbering the tests compare by.
struct Footage {
    const char* name;
    std::vector<int> sound_rates;
};

// Two-second HLS segments as the recorder cuts them: H.264 with B-frames, a keyframe forced every second,
// AAC tones.
fs::path make_segment(const fs::path& dir, const Footage& footage) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=30"};
    for (int rate : footage.sound_rates)
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate)});
    // Runs up to and including the number of sounds, since input 0 is the picture. Each input is
    // mapped by name because FFmpeg left to itself takes one sound stream, which would lose the
    // second tone.
    for (std::size_t input = 0; input <= footage.sound_rates.size(); ++input)
        argv.insert(argv.end(), {"-map", std::to_string(input)});
    // The sources have no end of their own, so -t 5 stops them. Cut every 2 s, that gives segments
    // of 2, 2 and 1 seconds.
    argv.insert(argv.end(), {"-t", "5", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g",
                             std::to_string(kFps), "-force_key_frames", "expr:gte(t,n_forced*1)", "-c:a", "aac",
                             "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_filename",
                             (dir / "seg_%06d.ts").string(), (dir / "live.m3u8").string()});
    platform::SpawnOptions options;
    options.argv = argv;
    auto ran = platform::run(options);
    // An empty path tells the caller that FFmpeg is missing or failed; the tests check for it
    // before they read anything.
    if (!ran || !ran->status.success()) return {};
    // The second segment, from 2 s to 4 s, is a full one and starts in the middle of the
    // recording, so its timestamps don't start from the recording's beginning.
    return dir / "seg_000001.ts";
}

// What FFmpeg lists of the segment read alone through a concat list, as the clip's start is measured.
std::vector<Packet> ffmpeg_listing(const fs::path& segment) {
    const fs::path list = segment.parent_path() / "list.txt";
    if (!fsutil::write_atomic(list, "file '" + segment.string() + "'\n")) return {};
    platform::SpawnOptions options;
    options.argv = listing_arguments(false, list);
    // The arguments come without the program's name, which has to be first in argv.
    options.argv.insert(options.argv.begin(), "ffmpeg");
    // Without a pipe the listing would not end up in ran->out, where it is parsed from.
    options.out = platform::Stdio::pipe();
    auto ran = platform::run(options);
    if (!ran || !ran->status.success()) return {};
    return parse_packet_listing(ran->out);
}

// Keeps the order of the packets, so two lists of the same stream can be compared index by index.
std::vector<Packet> of_stream(const std::vector<Packet>& packets, std::size_t stream) {
    std::vector<Packet> kept;
    for (const auto& p : packets) {
        if (p.stream == stream) kept.push_back(p);
    }
    return kept;
}

TEST(TsPackets, ReadsTheSamePacketsAndKeyframesAsFFmpeg) {
    const Footage cases[] = {{"picture only", {}}, {"two tones", {48000, 44100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path segment = make_segment(dir.path(), c);
        ASSERT_FALSE(segment.empty()) << "ffmpeg could not make the footage";
        const auto expected = ffmpeg_listing(segment);
        ASSERT_FALSE(expected.empty());
        auto bytes = fsutil::read_file(segment);
        ASSERT_TRUE(bytes);
        const auto read = read_ts_packets(*bytes);
        ASSERT_TRUE(read);
        for (std::size_t stream = 0; stream <= c.sound_rates.size(); ++stream) {
            const auto want = of_stream(expected, stream);
            const auto got = of_stream(*read, stream);
            // Must stop the test when the counts differ, as the loop below indexes got by want's
            // size.
            ASSERT_EQ(got.size(), want.size()) << "stream " << stream;
            ASSERT_FALSE(want.empty());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_NEAR(got[i].secs, want[i].secs, kTick) << "stream " << stream << " packet " << i;
                EXPECT_NEAR(got[i].duration_secs, want[i].duration_secs, kTick) << "stream " << stream << " packet " << i;
                EXPECT_EQ(got[i].key, want[i].key) << "stream " << stream << " packet " << i;
            }
        }
        // The loop above looks only at the streams the footage should have. Equal totals rule out
        // packets under any further stream number.
        EXPECT_EQ(read->size(), expected.size()) << "no stream FFmpeg doesn't list";
        // Steps of 0.05 s ask for starts on and between the keyframes, which are a second apart,
        // and a little past the segment's 2 s. The start chosen from our packets must agree with
        // the one from FFmpeg's each time.
        for (double asked = 0; asked < 2.1; asked += 0.05) {
            const auto want = choose_start(expected, asked);
            const auto got = choose_start(*read, asked);
            ASSERT_TRUE(want && got);
            EXPECT_NEAR(got->secs, want->secs, kTick) << asked;
            EXPECT_NEAR(got->frame_secs, want->frame_secs, kTick) << asked;
            EXPECT_NEAR(got->segment_secs, want->segment_secs, kTick) << asked;
            EXPECT_EQ(got->skipped, want->skipped) << asked;
        }
    }
}

TEST(TsPackets, BytesThatArentOneOfOurSegmentsAreUnknown) {
    testing::TempDir dir;
    const fs::path segment = make_segment(dir.path(), {"one tone", {48000}});
    ASSERT_FALSE(segment.empty()) << "ffmpeg could not make the footage";
    const std::string whole = fsutil::read_file(segment).value_or("");
    // The untouched segment has to read first; otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_TRUE(read_ts_packets(whole));

    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 random(41);
    // 188 bytes is the size of an MPEG-TS packet, so this is 40 whole packets of noise.
    std::string noise(188 * 40, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string synced_noise = noise;
    // 0x47 is the sync byte that starts each packet. With it in place the noise gets past a check
    // of sync bytes alone and has to be refused for its content.
    for (std::size_t at = 0; at < synced_noise.size(); at += 188) synced_noise[at] = 0x47;
    std::string lost_sync = whole;
    lost_sync[188 * 20] = 0x00;
    std::string errored = whole;
    // The top bit of a packet's second byte is the standard's transport error flag. The other bits
    // stay as they were, so the PID is unchanged.
    errored[188 * 20 + 1] = static_cast<char>(errored[188 * 20 + 1] | 0x80);
    std::string no_tables = whole;
    for (std::size_t at = 0; at < no_tables.size(); at += 188) {
        // The PID is 13 bits: the low five of the second byte, then the third. Bytes 0x41 0x00
        // give 0x100, or 256. The cast stops a third byte of 0x80 or more from turning negative
        // where char is signed.
        const int pid = ((no_tables[at + 1] & 0x1F) << 8) | static_cast<std::uint8_t>(no_tables[at + 2]);
        if (pid == 0) no_tables[at + 2] = 0x7F;  // the PAT moves to an unused PID
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"text", "not a segment"},
        {"one empty packet", std::string(188, '\0')},
        {"noise", noise},
        {"noise with sync bytes", synced_noise},
        {"not whole packets", whole.substr(0, whole.size() - 100)},
        {"a packet without its sync byte", lost_sync},
        {"a packet marked errored", errored},
        {"no program table", no_tables},
        {"only the tables", whole.substr(0, 188 * 3)},
    };
    // Two of these segments differ from the good one in a single byte, so one bad packet refuses
    // the whole segment and not just itself.
    for (const auto& c : cases) EXPECT_FALSE(read_ts_packets(c.bytes)) << c.name;

    // Cut after every packet: it answers or not, never finding more pictures than the whole segment has.
    const auto full = *read_ts_packets(whole);
    for (std::size_t size = 188; size < whole.size(); size += 188) {
        const auto part = read_ts_packets(std::string_view(whole).substr(0, size));
        // Either answer is allowed for a cut segment, since it may end before the tables or the
        // first picture are complete.
        if (!part) continue;
        EXPECT_LE(of_stream(*part, 0).size(), of_stream(full, 0).size()) << size;
    }
}

}  // namespace
}  // namespace tickreel::clips
