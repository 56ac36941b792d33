// What a clip's sound holds, the answer the viewer gets for it, and how the copy to share treats it.
#include <gtest/gtest.h>

#include <ctime>

#include "share/copy.h"
#include "share/sound.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

using Kind = SoundKind::Kind;
using H = SoundHandling::Kind;
using L = StreamLabel::Kind;

TEST(ShareSound, AnFfmpegThatCantStartIsNamedAsFfmpegWithTheSystemsReason) {
    testing::TempDir dir;
    const auto missing = dir / "no-ffmpeg";
    auto cell = std::make_shared<state::FfmpegCell>();
    cell->set_ffmpeg_path(missing);
    // The clip doesn't exist either, but FFmpeg fails to start before that can matter. Probing and
    // copying have to word this failure alike.
    const auto checked = check_sound_kind({cell, nullptr}, dir / "clip.mp4");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Can't start FFmpeg: No such file or directory (os error 2)");
    const SoundHandling silent{.kind = H::silent};
    const auto copied = make_copy({missing, dir.path()}, silent, dir / "clip.mp4", dir / "copy.mp4", {});
    EXPECT_EQ(copied, "Can't start FFmpeg: No such file or directory (os error 2)");
}

TEST(ShareSound, StreamTitlesReadAsSourceLabels) {
    // The number is a set of sources held as bits: 1 is the game, 2 Discord and 4 the microphone,
    // so "Game + Discord" is 3 and "Game+Microphone" is 5. Case and spaces around the names don't
    // matter. A source named twice makes the title no label at all.
    const struct {
        const char* title;
        StreamLabel label;
    } cases[] = {
        {"Game + Discord", {L::labelled, 3}},
        {"GAME", {L::labelled, 1}},
        {" game ", {L::labelled, 1}},
        {"Game+Microphone", {L::labelled, 5}},
        {"Game + Game", {L::unlabelled, 0}},
        {"SoundHandler", {L::unlabelled, 0}},
        {"sound (may include voices)", {L::may_hold_voices, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(label_of_title(c.title), c.label) << c.title;
}

TEST(ShareSound, TheProbeFollowsWhichStreamAHandlerNameBelongsTo) {
    // A handler name belongs to the stream line above it. Discord sits under the video stream and
    // must not label any sound, Game labels the first audio stream despite the carriage return,
    // and the last stream has no name and must not inherit Game.
    const std::string output =
        "Input #0, mov,mp4, from 'a.mp4':\n"
        "  Stream #0:0[0x1](und): Video: h264, yuv420p, 160x120, 10 fps\n"
        "    Metadata:\n"
        "      handler_name    : Discord\n"
        "  Stream #0:1[0x2](und): Audio: aac, 44100 Hz, mono\r\n"
        "    Metadata:\n"
        "      handler_name    : Game\r\n"
        "  Stream #0:2[0x3](und): Audio: aac, 44100 Hz, mono\n"
        "At least one output file must be specified\n";
    EXPECT_EQ(read_stream_labels(output), (std::vector<StreamLabel>{{L::labelled, 1}, {L::unlabelled, 0}}));
    // A lone stream line, without the input line before it or the closing message after it, gives
    // no answer rather than a list of one unlabelled stream.
    EXPECT_EQ(read_stream_labels("  Stream #0:0: Audio: mp3\n"), std::nullopt);
}

TEST(ShareSound, TheKindComesFromTheLabelsElseFromTheRun) {
    const StreamLabel game{L::labelled, 1}, plain{}, mixed{L::may_hold_voices, 0};
    using Tracks = std::optional<std::vector<AudioSources>>;
    // Labels decide when every stream has one, and a stream that may hold voices makes the whole
    // clip unknown. Unlabelled streams take the run's tracks if the counts match: one stream and
    // {1} give {1}. One stream against {3, 1, 2} is unknown, yet against {1, 1} it holds no
    // voices, since both tracks are game only. With no run to consult, one plain stream counts as
    // voiceless and two as unknown.
    const struct {
        std::vector<StreamLabel> labels;
        Tracks run;
        SoundKind kind;
    } cases[] = {
        {{}, std::nullopt, {Kind::tracks, {}}},
        {{game, {L::labelled, 2}}, std::nullopt, {Kind::tracks, {1, 2}}},
        {{game, mixed}, std::nullopt, {Kind::unknown, {}}},
        {{plain}, Tracks{{1}}, {Kind::tracks, {1}}},
        {{plain}, Tracks{{3, 1, 2}}, {Kind::unknown, {}}},
        {{plain}, Tracks{{1, 1}}, {Kind::no_voices, {}}},
        {{plain}, std::nullopt, {Kind::no_voices, {}}},
        {{plain, plain}, std::nullopt, {Kind::unknown, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_sound_kind(c.labels, c.run), c.kind);
}

TEST(ShareSound, TheAnswerNamesTheVoicesAndWhetherTheyComeTogether) {
    // "together" is true when a voice shares a track with the game, as in {3} = 1 + 2, where it
    // can't be taken out separately. In {1, 2} Discord has a track of its own. Unknown sound names
    // no voices but sets its own flag, which keeps it apart from a clip without any.
    const struct {
        SoundKind kind;
        const char* answer;
    } cases[] = {
        {{Kind::tracks, {3}}, R"({"voices":["discord"],"together":true,"unknown":false})"},
        {{Kind::tracks, {1, 2}}, R"({"voices":["discord"],"together":false,"unknown":false})"},
        {{Kind::tracks, {1, 2, 4}}, R"({"voices":["discord","mic"],"together":false,"unknown":false})"},
        {{Kind::tracks, {}}, R"({"voices":[],"together":false,"unknown":false})"},
        {{Kind::no_voices, {}}, R"({"voices":[],"together":false,"unknown":false})"},
        {{Kind::unknown, {}}, R"({"voices":[],"together":false,"unknown":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(sound_answer_text(c.kind), c.answer);
}

TEST(ShareSound, TheHandlingKeepsTheGameAndTheAgreedVoices) {
    // The agreed voices use the same bits, 2 for Discord and 4 for the microphone. For tracks {1,
    // 2}, agreeing to none copies stream 0, and agreeing to Discord mixes streams 0 and 1 into
    // sources 1 + 2 = 3. Track {3} without consent goes silent, because the game can't be
    // separated from the voice. Unknown sound stays silent even with both voices agreed; only
    // all_sound lets it through.
    const struct {
        SoundKind kind;
        bool all_sound;
        AudioSources voices;
        SoundHandling handling;
    } cases[] = {
        {{Kind::no_voices, {}}, false, 0, {H::as_is, {}, 0}},    {{Kind::tracks, {1}}, false, 4, {H::as_is, {}, 0}},
        {{Kind::tracks, {}}, false, 0, {H::as_is, {}, 0}},       {{Kind::tracks, {1, 2}}, false, 0, {H::copy, {0}, 1}},
        {{Kind::tracks, {1, 2}}, false, 2, {H::mix, {0, 1}, 3}}, {{Kind::tracks, {3}}, false, 0, {H::silent, {}, 0}},
        {{Kind::unknown, {}}, false, 6, {H::silent, {}, 0}},     {{Kind::unknown, {}}, true, 0, {H::copy, {0}, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_handling(c.kind, c.all_sound, c.voices), c.handling) << c.handling.debug_text();
    }
    // The text shows stream positions, not the sources: 0 and 2 here, while 3 is left out.
    EXPECT_EQ((SoundHandling{H::mix, {0, 2}, 3}.debug_text()), "Mix([0, 2])");
    EXPECT_EQ((SoundHandling{H::copy, {1}, 1}.debug_text()), "Copy(1)");
}

TEST(ShareSound, AMixOfTwoStreamsIsTitledWithBothSources) {
    // Positions 0 and 2 pick the audio streams, and sources 3 supplies the title "Game + Discord".
    // With normalize=0 the streams are summed at full level, so the limiter after amix holds the
    // peaks down. The picture is copied and only the sound is encoded.
    const auto args = copy_arguments({H::mix, {0, 2}, 3}, "in.mp4", "out.mp4");
    const std::vector<std::string> expected{
        "-hide_banner",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-i",
        "in.mp4",
        "-filter_complex",
        "[0:a:0][0:a:2]amix=inputs=2:duration=longest:dropout_transition=0:normalize=0,"
        "alimiter=limit=0.97:level=false:latency=true[a]",
        "-map",
        "0:v:0",
        "-map",
        "[a]",
        "-c:v",
        "copy",
        "-c:a",
        "aac",
        "-b:a",
        "128k",
        "-disposition:a:0",
        "default",
        "-metadata:s:a:0",
        "handler_name=Game + Discord",
        "-movflags",
        "+faststart",
        "-f",
        "mp4",
        "out.mp4"};
    EXPECT_EQ(args, expected);
    const auto silent = copy_arguments({H::silent, {}, 0}, "in.mp4", "out.mp4");
    // Skips the seven arguments up to and including the input file, which are the same as in the
    // mix.
    EXPECT_EQ(std::vector<std::string>(silent.begin() + 7, silent.end()),
              (std::vector<std::string>{"-map", "0:v:0", "-c", "copy", "-an", "-movflags", "+faststart", "-f", "mp4",
                                        "out.mp4"}));
}

TEST(ShareSound, AClipNameGivesItsRunsLatestStartInLocalTime) {
    testing::ScopedEnv tz("TZ", "Europe/Berlin");
    ::tzset();
    // 20:15:03 is summer time in Berlin, two hours ahead of UTC, so this is 18:15:03 UTC. The name
    // holds whole seconds only, so the latest start is the last millisecond of that second, hence
    // 999.
    EXPECT_EQ(run_limit_of_name("Tickreel 2024-05-01 20-15-03 Vorkath.mp4"), 1'714'587'303'999);
    // Clocks in Berlin jumped from 02:00 to 03:00 that night, so 02:30 never happened and there is
    // no time to return.
    EXPECT_EQ(run_limit_of_name("Tickreel 2024-03-31 02-30-00 Zulrah.mp4"), std::nullopt);
    EXPECT_EQ(run_limit_of_name("Clip 2024-05-01 20-15-03.mp4"), std::nullopt);
    EXPECT_EQ(run_limit_of_name("Tickreel 2024-05-01_20-15-03.mp4"), std::nullopt);
}

}  // namespace
}  // namespace tickreel::share
