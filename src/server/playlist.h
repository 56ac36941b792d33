// The VOD HLS playlist of a snapshot, GET /media/snap/{id}/playlist.m3u8[?part=first-last].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "buffer/snapshots.h"

namespace tickreel::server {

// Inclusive 0-based segment numbers the player plays; the others are listed as gaps.
struct Part {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

inline constexpr const char* kBadPart = "Expected part=<first>-<last>, segment numbers of this replay";

// An unsigned 64-bit decimal number: an optional single "+", then only ASCII digits, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// "<first>-<last>" split at the first "-", valid when first <= last < segment_count.
std::optional<Part> parse_part(std::string_view text, std::size_t segment_count);

// Segment b follows a: same run and a's end within 500 ms of b's start.
bool segment_follows(const buffer::SnapshotSegment& a, const buffer::SnapshotSegment& b);

// The playlist text, every line ended by one line feed.
std::string snapshot_playlist(const buffer::Snapshot& snapshot, std::optional<Part> part);

}  // namespace tickreel::server
