// One footage file of a recording run, and its line in the run's index.jsonl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::buffer {

struct Segment {
    std::string run;                   // name of the run folder
    std::string file;                  // segment file name inside the run folder
    std::int64_t pdt = 0;              // FFmpeg's programme date-time of the first picture, Unix ms (FFmpeg's clock)
    double dur = 0.0;                  // seconds, as the playlist gives it
    std::optional<std::int64_t> seen;  // Unix ms (program clock) of the ingest that added it, when live
    std::uint64_t bytes = 0;           // size of the file

    bool operator==(const Segment&) const = default;
};

// (run, file): what identifies a segment in the buffer.
using SegmentKey = std::pair<std::string, std::string>;

struct SegmentKeyHash {
    std::size_t operator()(const SegmentKey& key) const noexcept;
};

inline SegmentKey key_of(const Segment& s) { return {s.run, s.file}; }

// Writes the record as one object: run, file, pdt, dur (null when not finite), seen (only when
// known), bytes, in that order.
void write_json(const Segment& segment, json::TextWriter& w);
// The compact JSON text of a segment.
std::string segment_json(const Segment& segment);

// The index.jsonl line of a segment: its JSON text and one line feed.
std::string segment_line(const Segment& segment);

// Reads one index.jsonl line (an object in any key order, or an array in field order).
// Fails on a line that does not have the record's form.
Result<Segment> read_segment_line(std::string_view line);

// Reads the next value, which must be an object, as a Segment (meta.json's "segments" elements).
Result<Segment> read_segment(json::Reader& r);

// Reads a JSON array of segments; one bad element fails the whole list.
Result<std::vector<Segment>> deserialize_list(json::Reader& r);

// A duration worth indexing: finite, above 0 and at most an hour. Anything else cannot be
// footage of a 2-second segment and would poison the time arithmetic downstream.
bool is_plausible_duration(double secs);

// Seconds to whole milliseconds: truncated toward zero, saturating, NaN gives 0.
std::int64_t duration_ms(double secs);

// `b` goes on from `a`: the same run, starting within 500 ms of `a`'s end (pdt and duration).
bool follows(const Segment& a, const Segment& b);

}  // namespace tickreel::buffer
