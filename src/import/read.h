// The one gate through which replay data from outside enters the program: the strict read that refuses a
// document with one sentence or gives its checked copy.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "replaydata/checked.h"

namespace tickreel::import {

using CheckedReplayData = replaydata::CheckedReplayData;

inline constexpr std::size_t largest_replay_data = 4'194'304;

struct ReplayDataError {
    std::string message;
    bool newer = false;  // the data names a later format than this program reads
};

// `video_secs`: the video's length when it is known; data more than 2 s off it is refused.
std::expected<CheckedReplayData, ReplayDataError> read_replay_data(std::string_view text,
                                                                   std::optional<double> video_secs);

}  // namespace tickreel::import
