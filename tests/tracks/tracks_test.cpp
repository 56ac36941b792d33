#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracks/tracks.h"

namespace tickreel::tracks {
namespace {

using Sets = std::vector<AudioSources>;

TEST(SoundTracks, SelectionsBecomeSourceSets) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<Sets>>> cases{
        {{"game", "mix"}, Sets{1, 1}},
        {{"discord", "mic", "mix"}, Sets{2, 4, 6}},
        {{"mix", "game", "game"}, Sets{1, 1, 1}},
        {{"mix"}, std::nullopt},
        {{"Game"}, std::nullopt},
        {{"game", "speakers"}, std::nullopt},
        {{}, Sets{}},
    };
    for (const auto& [names, sets] : cases) {
        EXPECT_EQ(parse_selection(names), sets) << ::testing::PrintToString(names);
    }
    EXPECT_EQ(source_bit("mic"), kMic);
    EXPECT_EQ(source_bit("mix"), std::nullopt);
}

TEST(SoundTracks, DescriptionsListLabelsInTableOrder) {
    EXPECT_EQ(describe_sources(7), "Game + Discord + Microphone");
    EXPECT_EQ(describe_sources(5), "Game + Microphone");
    EXPECT_EQ(describe_sources(0), "");
    EXPECT_EQ(describe_sources(8), "");
}

TEST(SoundTracks, ChoosingStreams) {
    struct Case {
        Sets streams;
        AudioSources wanted;
        std::vector<std::size_t> chosen;
        AudioSources sources;
    };
    const std::vector<Case> cases{
        {{3, 1, 2}, 3, {0}, 3},  // exact with one stream beats two
        {{6, 1}, 3, {1}, 1},     // stream 0 holds a source that isn't wanted
        {{2, 4}, 1, {}, 0},      // nothing allowed
        {{0, 1}, 1, {1}, 1},     // an empty stream adds a stream and no source
        {{1, 2}, 3, {0, 1}, 3},  // two streams make the exact set
        {{2, 4}, 7, {0, 1}, 6},  // no game: the most sources
        {{1, 6}, 6, {1}, 6},     // exact beats having the game
        {{6, 1}, 7, {0, 1}, 7}, {{}, 1, {}, 0},
    };
    for (const Case& c : cases) {
        const StreamChoice choice = choose_streams(c.streams, c.wanted);
        EXPECT_EQ(choice.streams, c.chosen) << ::testing::PrintToString(c.streams) << " wanted " << int(c.wanted);
        EXPECT_EQ(choice.sources, c.sources) << ::testing::PrintToString(c.streams);
    }
}

TEST(SoundTracks, OnlyTheFirstEightStreamsCount) {
    const Sets streams{2, 2, 2, 2, 2, 2, 2, 2, 1};
    const StreamChoice choice = choose_streams(streams, 1);
    EXPECT_TRUE(choice.streams.empty());
    EXPECT_EQ(choice.sources, 0);
}

}  // namespace
}  // namespace tickreel::tracks
