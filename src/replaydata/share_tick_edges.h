// The tick edges of a shared clip: the game's tick changes found in the footage the clip was cut from (the
// buffer's segments of its run, else a saved replay's copies), in 20 s chunks within 30 s, moved onto the
// clip's own timeline, snapped to its pictures and stored in its replay data; or the note that its
// footage shows no tick counter, so no later share looks again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "replaydata/writer_parts.h"

namespace tickreel::replaydata {

struct TickEdgesAdded {
    std::size_t edges = 0;
    std::size_t spans = 0;
};

// None when there is nothing to do (no current data, or it has tick edges or the note already); the
// error's message is the failure text for "No tick edges for {} (…): {}". A `stop` request kills the
// running FFmpeg pass and writes nothing.
Result<std::optional<TickEdgesAdded>> build_share_tick_edges(const WriterParts& parts,
                                                             const std::filesystem::path& clip,
                                                             const std::stop_token& stop = {});

// Appends the entry unless its file is no regular file or the list holds the same file already (a saved
// replay's copy "<run>_<name>" is the same file as the buffer's "<name>").
void add_segment_once(std::vector<buffer::SnapshotSegment>& list, const std::string& prefix,
                      buffer::SnapshotSegment entry);

// Clip-ms spans [a, b] within 0 … duration, sorted and merged.
using ClipSpan = std::pair<std::int64_t, std::int64_t>;
std::vector<ClipSpan> spans_on_clip(std::span<const std::pair<double, double>> found, std::int64_t origin,
                                    std::int64_t duration);
// Clip-ms edges snapped to the clip's picture times (none: the footage's own), each inside a span.
std::vector<std::int64_t> edges_on_clip(std::span<const double> found, std::int64_t origin,
                                        const std::optional<std::vector<double>>& pictures,
                                        std::span<const ClipSpan> spans);

}  // namespace tickreel::replaydata
