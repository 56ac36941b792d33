/*
 * Writes a snapshot's segments out as one HLS text and reads the segment range a request may ask
 * for. The range goes through parse_part, which checks it against the segment count, and then into
 * snapshot_playlist. That makes one pass over the segments in order, remembering the init file
 * named last so that it is named again only where needed.
 */
#include "server/playlist.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/sat.h"
#include "buffer/segment.h"
#include "buffer/segment_names.h"

namespace tickreel::server {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Checked at each digit, so the value never wraps: 18446744073709551615 is read, while
        // 18446744073709551616 fails when its last 6 is added.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<Part> parse_part(std::string_view text, std::size_t segment_count) {
    auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto first = parse_u64(text.substr(0, dash));
    auto last = parse_u64(text.substr(dash + 1));
    // With 5 segments "0-4" is the widest part. "3-" fails on its empty half, "1-2-3" on the
    // second dash left in "2-3", and with no segments every part is refused.
    if (!first || !last || *first > *last || *last >= segment_count) {
        return std::nullopt;
    }
    return Part{*first, *last};
}

bool segment_follows(const buffer::SnapshotSegment& a, const buffer::SnapshotSegment& b) {
    return buffer::follows(a, b);
}

namespace {

// The longest segment rounded up to whole seconds, at least 2: a longest of 5.2 gives 6. NaN
// durations are passed over.
std::uint64_t target_duration(const buffer::Snapshot& snapshot) {
    double longest = 2.0;
    for (const auto& s : snapshot.segments) {
        if (!std::isnan(s.dur) && s.dur > longest) {
            longest = s.dur;
        }
    }
    double whole = std::ceil(longest);
    // Converting a double beyond the 64-bit range is undefined, so huge and infinite durations are
    // capped before the cast.
    return whole >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(whole);
}

// The init file's address is the segment's with the last path piece replaced; nothing when the
// segment's name calls for no init file.
std::optional<std::string> init_address(const std::string& url) {
    auto slash = url.rfind('/');
    std::string_view last =
        slash == std::string::npos ? std::string_view(url) : std::string_view(url).substr(slash + 1);
    auto name = buffer::init_name_for_segment(last);
    if (!name) {
        return std::nullopt;
    }
    return (slash == std::string::npos ? std::string() : url.substr(0, slash)) + "/" + *name;
}

}  // namespace

std::string snapshot_playlist(const buffer::Snapshot& snapshot, std::optional<Part> part) {
    bool fmp4 = false;
    for (const auto& s : snapshot.segments) {
        if (s.file.ends_with(".m4s")) {
            fmp4 = true;
            break;
        }
    }
    // One .m4s segment is enough to raise the version for the whole playlist, and so is a part,
    // even over TS segments.
    const int version = fmp4 || part ? 7 : 3;

    std::string out = fmt::format(
        "#EXTM3U\n#EXT-X-VERSION:{}\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:0\n",
        version, target_duration(snapshot));
    std::optional<std::string> current_init;
    for (std::size_t j = 0; j < snapshot.segments.size(); ++j) {
        const auto& seg = snapshot.segments[j];
        if (j > 0 && !segment_follows(snapshot.segments[j - 1], seg)) {
            out += "#EXT-X-DISCONTINUITY\n";
            // Forgotten at a break, so the next played segment that has an init file names it
            // again even if the address is unchanged.
            current_init.reset();
        }
        // Segments outside the part stay listed with their durations, which keeps the played ones
        // at their times in the whole replay. Part 2-3 of six segments makes 0, 1, 4 and 5 gaps. A
        // gap names no init file, so the first played segment does.
        const bool gap = part && (j < part->first || j > part->last);
        if (!gap) {
            auto init = init_address(seg.url());
            if (init && init != current_init) {
                out += fmt::format("#EXT-X-MAP:URI=\"{}\"\n", *init);
                current_init = std::move(init);
            }
        }
        out += fmt::format("#EXTINF:{:.3f},\n", seg.dur);
        if (gap) {
            out += "#EXT-X-GAP\n";
        }
        out += seg.url();
        out += '\n';
    }
    out += "#EXT-X-ENDLIST\n";
    return out;
}

}  // namespace tickreel::server
