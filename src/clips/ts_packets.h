// The packets of one of our own MPEG-TS segments, read from its bytes in the process: the same list an
// FFmpeg framecrc run over the segment alone (copied timestamps, the picture mapped first, then each sound
// track) prints, without the cost of starting FFmpeg for it. It knows what our recorder writes (one H.264
// or HEVC picture, AAC sound in ADTS frames, each table in one packet) and answers "unknown" for anything
// else, so the caller can ask FFmpeg instead.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "clips/clip_start.h"

namespace tickreel::clips {

// Each picture is one packet, a keyframe where its first transport packet has the random access flag; each
// ADTS frame of a sound track is one packet. Times are seconds from the segment's earliest packet. None
// when the bytes are not whole 188-byte packets of a program this reader knows, or any part doesn't read;
// every read is bounded by `bytes`.
std::optional<std::vector<Packet>> read_ts_packets(std::string_view bytes);

}  // namespace tickreel::clips
