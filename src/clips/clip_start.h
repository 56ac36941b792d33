// Where a stream-copied clip starts: the last keyframe of its first segment at or before the asked start,
// chosen from the segment's own packets. A seek into a concat list of MPEG-TS segments lands wherever the
// demuxer's search ends up, often on the keyframe after the start, so the copy reads from the segment's
// beginning and drops what comes before the chosen keyframe, counted per stream.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::clips {

// One packet as FFmpeg's framecrc listing shows it.
struct Packet {
    std::size_t stream = 0;
    double secs = 0;  // presentation time
    double duration_secs = 0;
    bool key = false;
};

// The packets of a framecrc listing, in their order; lines it can't read are left out.
std::vector<Packet> parse_packet_listing(std::string_view listing);

struct ClipStart {
    double secs = 0;        // the keyframe's time into the first segment
    double frame_secs = 0;  // how long its picture shows
    double segment_secs = 0;  // the first segment's length as a concat list reads it
    std::vector<std::size_t> skipped;  // per stream, the packets before it
};

// A start this close after a keyframe counts as on it: callers work in whole milliseconds.
inline constexpr double kOnKeyframeSecs = 0.002;

// The picture is stream 0: its last keyframe at or before `asked_secs` (or its first keyframe when all are
// later); each other stream skips its packets that show before that picture. None without a keyframe.
std::optional<ClipStart> choose_start(std::span<const Packet> packets, double asked_secs);

// FFmpeg's arguments that list, without decoding, the packets a clip would copy from `list_file`, on the
// timeline the clip's start is measured on.
std::vector<std::string> listing_arguments(bool fmp4, const std::filesystem::path& list_file);

// "-bsf:N" "noise=drop=lt(n\,K)" for each stream N that skips K packets.
std::vector<std::string> skip_arguments(const ClipStart& start);

}  // namespace tickreel::clips
