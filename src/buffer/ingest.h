// Reading FFmpeg's live HLS playlist of a run. BufferIndex::ingest_playlist (in ingest.cpp)
// turns what it lists into index entries; the pieces below are its pure parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::buffer {

// One segment as the playlist lists it: the date-time and duration tags before its name.
struct ListedSegment {
    std::string file;
    std::int64_t pdt = 0;
    double dur = 0.0;
};

// The text after "#EXTINF:" up to the first comma, when it is a decimal number in full and a
// plausible duration.
std::optional<double> parse_extinf(std::string_view after_tag);
// "%Y-%m-%dT%H:%M:%S[.f]±hhmm" (the offset is required) as Unix ms, fractions of a ms dropped.
std::optional<std::int64_t> parse_program_date_time(std::string_view text);
// Every file line with both a readable duration and a readable date-time before it, whose name
// passes the segment name test, in playlist order.
std::vector<ListedSegment> parse_playlist(std::string_view text);

}  // namespace tickreel::buffer
