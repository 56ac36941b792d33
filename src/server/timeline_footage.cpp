/*
 * Turns buffer segments into the JSON text of a timeline answer and keeps the last text made for
 * the live timeline. footage_of copies the segments and the index's version in one visit to the
 * index, and write_footage then builds the snapshot, its text, its duration and its runs from that
 * copy. The result is shared as const, so an answer still holding older footage is undisturbed
 * when kept_ is replaced.
 */
#include "server/timeline_footage.h"

#include <limits>
#include <utility>

#include "json/writer.h"

namespace tickreel::server {

namespace {

std::shared_ptr<const FootageText> write_footage(std::uint64_t version, std::vector<buffer::SnapshotSegment> segments) {
    auto footage = std::make_shared<FootageText>();
    footage->index_version = version;
    footage->snapshot = buffer::Snapshot::build(0, std::move(segments));
    footage->segments = segments_text(footage->snapshot);
    footage->duration = total_duration(footage->snapshot);
    footage->runs = runs_of(footage->snapshot);
    return footage;
}

}  // namespace

void append_segment(std::string& out, const buffer::SnapshotSegment& segment, double t) {
    out += "{\"bytes\":";
    json::append_u64(out, segment.bytes);
    out += ",\"dur\":";
    json::append_f64(out, segment.dur);
    out += ",\"file\":";
    json::append_string(out, segment.file);
    out += ",\"pdt\":";
    json::append_i64(out, segment.pdt);
    out += ",\"run\":";
    json::append_string(out, segment.run);
    out += ",\"t\":";
    json::append_f64(out, t);
    out += ",\"thumb\":";
    json::append_string(out, segment.thumb());
    out += ",\"url\":";
    json::append_string(out, segment.url());
    out += '}';
}

std::string segments_text(const buffer::Snapshot& snapshot) {
    // A guess at one object's length that spares regrowing the string; longer objects still fit,
    // and the surplus is given back at the end.
    constexpr std::size_t kSegmentBytes = 256;
    std::string out;
    out.reserve(snapshot.segments.size() * kSegmentBytes);
    out += '[';
    for (std::size_t i = 0; i < snapshot.segments.size(); ++i) {
        if (i > 0) out += ',';
        append_segment(out, snapshot.segments[i], snapshot.t[i]);
    }
    out += ']';
    out.shrink_to_fit();
    return out;
}

double total_duration(const buffer::Snapshot& snapshot) {
    // -0.0 is the exact neutral element of floating-point addition; with no segments it is
    // returned as it stands and still compares equal to 0.
    double duration = -0.0;
    for (const auto& segment : snapshot.segments) duration += segment.dur;
    return duration;
}

std::set<std::string> runs_of(const buffer::Snapshot& snapshot) {
    std::set<std::string> runs;
    for (const auto& segment : snapshot.segments) runs.insert(segment.run);
    return runs;
}

std::shared_ptr<const FootageText> KeptFootageText::footage_of(buffer::IndexCell& cell, std::uint64_t version) {
    // One pass at a time: an ask during a pass waits for its footage instead of writing it again beside it.
    std::lock_guard lock(lock_);
    if (kept_ && kept_->index_version == version) return kept_;
    // The version is read together with the segments, as the index may have moved on since the
    // caller read its own: asked for 7 with the index at 8, this keeps the footage as 8, and the
    // next ask for 8 finds it.
    auto [now, segments] = cell.with([](const buffer::BufferIndex& index) {
        return std::pair(index.version, index.segments_between(std::numeric_limits<std::int64_t>::min(),
                                                               std::numeric_limits<std::int64_t>::max()));
    });
    auto footage = write_footage(now, std::move(segments));
    kept_ = footage;
    return footage;
}

}  // namespace tickreel::server
