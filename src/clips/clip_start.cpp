/*
 * Works out where a stream-copied clip begins, from the text FFmpeg prints about a segment's
 * packets. listing_arguments builds the command for that listing, parse_packet_listing turns its
 * output into packets timed in seconds, choose_start picks the keyframe and counts what lies
 * before it, and skip_arguments turns the counts into bitstream filters. The functions share no
 * state; what ties them together is the stream numbering, which has to mean the same in the
 * listing, in the counts and in the command that copies the clip.
 */
#include "clips/clip_start.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "base/text.h"

namespace tickreel::clips {

namespace {

// Seconds per tick as a fraction. read_time_base stores only entries with den above 0, so
// read_packet never divides by the default 0.
struct TimeBase {
    std::int64_t num = 0;
    std::int64_t den = 0;
};

// The whole trimmed text has to be the number: "12x", an empty field, a value too large for T, or
// a minus sign with an unsigned T all give none.
template <typename T>
std::optional<T> number(std::string_view s) {
    s = text::trim(s);
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// from_chars takes no "0x" prefix in base 16, so the caller cuts it off first.
std::optional<std::uint64_t> hex_number(std::string_view s) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// "#tb 0: 1/90000"
void read_time_base(std::string_view line, std::map<std::size_t, TimeBase>& bases) {
    line.remove_prefix(4);
    const std::size_t colon = line.find(':');
    const std::size_t slash = line.find('/');
    // A slash ahead of the colon would make the length slash - colon - 1 wrap around, so such a
    // line is ignored.
    if (colon == line.npos || slash == line.npos || slash < colon) return;
    auto stream = number<std::size_t>(line.substr(0, colon));
    auto num = number<std::int64_t>(line.substr(colon + 1, slash - colon - 1));
    auto den = number<std::int64_t>(line.substr(slash + 1));
    if (stream && num && den && *den > 0) bases[*stream] = {*num, *den};
}

// The flags field is there only when they are not just "key" (0x1).
bool is_key(std::span<const std::string_view> extra) {
    for (auto field : extra) {
        if (!field.starts_with("F=0x")) continue;
        auto flags = hex_number(field.substr(4));
        // The first flags field decides, and flags that can't be read count as no keyframe.
        // "F=0x0" leaves "0", whose lowest bit is clear, so the packet isn't one.
        return flags && (*flags & 1) != 0;
    }
    return true;
}

// "stream, dts, pts, duration, size, crc[, F=0x…][, S=…]"
std::optional<Packet> read_packet(std::string_view line, const std::map<std::size_t, TimeBase>& bases) {
    const auto fields = text::split_trim(line, ',');
    if (fields.size() < 6) return std::nullopt;
    auto stream = number<std::size_t>(fields[0]);
    auto pts = number<std::int64_t>(fields[2]);
    auto duration = number<std::int64_t>(fields[3]);
    if (!stream || !pts || !duration) return std::nullopt;
    auto base = bases.find(*stream);
    // Without a time base the ticks have no length in seconds, so a packet listed before its
    // stream's "#tb" line is left out.
    if (base == bases.end()) return std::nullopt;
    // With 1/90000, a pts of 180000 becomes 2.0 s.
    const double unit = static_cast<double>(base->second.num) / static_cast<double>(base->second.den);
    return Packet{*stream, static_cast<double>(*pts) * unit, static_cast<double>(*duration) * unit,
                  is_key(std::span(fields).subspan(6))};
}

}  // namespace

std::vector<Packet> parse_packet_listing(std::string_view listing) {
    std::vector<Packet> packets;
    std::map<std::size_t, TimeBase> bases;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        if (end == listing.npos) end = listing.size();
        const std::string_view line = listing.substr(at, end - at);
        // After a last line without a newline this lands past the end, which stops the loop.
        at = end + 1;
        if (line.starts_with("#tb ")) {
            read_time_base(line, bases);
        } else if (!line.starts_with('#')) {
            if (auto packet = read_packet(line, bases)) packets.push_back(*packet);
        }
    }
    return packets;
}

// Goes over the packets twice: first to find the keyframe among stream 0's pictures, then, with
// its time known, to measure the segment and count what the other streams skip.
std::optional<ClipStart> choose_start(std::span<const Packet> packets, double asked_secs) {
    struct Key {
        const Packet* packet = nullptr;
        std::size_t at = 0;  // pictures before it
    } first, before;
    std::size_t pictures = 0;
    for (const auto& p : packets) {
        if (p.stream != 0) continue;
        if (p.key && !first.packet) first = {&p, pictures};
        // Later matches overwrite earlier ones, so the last in listing order stays. With keyframes
        // at 0, 2 and 4 s and 3.999 s asked, the limit is 4.001 and the one at 4 s is taken.
        if (p.key && p.secs <= asked_secs + kOnKeyframeSecs) before = {&p, pictures};
        ++pictures;
    }
    const Key chosen = before.packet ? before : first;
    // A keyframe found also means `packets` isn't empty, which packets.front() below needs.
    if (!chosen.packet) return std::nullopt;
    ClipStart start{chosen.packet->secs, chosen.packet->duration_secs, 0, {}};
    double earliest = packets.front().secs;
    double last = earliest;
    for (const auto& p : packets) {
        earliest = std::min(earliest, p.secs);
        last = std::max(last, p.secs + p.duration_secs);
        if (p.stream >= start.skipped.size()) start.skipped.resize(p.stream + 1, 0);
        if (p.stream != 0 && p.secs < start.secs) ++start.skipped[p.stream];
    }
    // Pictures are counted by their place in the listing, not by time: where they are stored out
    // of display order, one listed after the keyframe can show before it and must not add to the
    // count. The chosen packet is of stream 0, so the loop has already made this element.
    start.skipped[0] = chosen.at;
    start.segment_secs = last - earliest;
    return start;
}

std::vector<std::string> listing_arguments(bool fmp4, const std::filesystem::path& list_file) {
    std::vector<std::string> args{"-hide_banner", "-nostats", "-v", "error", "-copyts"};
    if (fmp4) args.insert(args.end(), {"-protocol_whitelist", "file,concat"});
    // Mapping the video first makes the picture stream 0, as choose_start expects, and the "?"
    // lets footage without sound through. "-safe 0" makes the concat demuxer accept absolute
    // paths.
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list_file.string(), "-map", "0:v", "-map", "0:a?",
                             "-c", "copy", "-f", "framecrc", "-"});
    return args;
}

std::vector<std::string> skip_arguments(const ClipStart& start) {
    std::vector<std::string> args;
    for (std::size_t stream = 0; stream < start.skipped.size(); ++stream) {
        if (start.skipped[stream] == 0) continue;
        args.push_back(fmt::format("-bsf:{}", stream));
        // n counts a stream's packets from 0, so lt(n,3) drops packets 0, 1 and 2. The backslash
        // keeps the comma from being read as the start of another filter in the chain.
        args.push_back(fmt::format("noise=drop=lt(n\\,{})", start.skipped[stream]));
    }
    return args;
}

}  // namespace tickreel::clips
