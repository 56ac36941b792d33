/*
 * Turns a run's live playlist into index entries. Each file line is paired with the duration and
 * date-time tags before it, checked against the index and the disk, then appended to index.jsonl
 * and inserted in the queue. The parsers share a position that each moves past what it has read,
 * and they answer nothing on malformed text, which drops that one segment and not the whole
 * playlist. The playlist may be read again and again, as segments already indexed are skipped.
 */
#include "buffer/ingest.h"

#include <algorithm>
#include <charconv>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/text.h"
#include "base/time.h"
#include "buffer/buffer.h"
#include "buffer/files.h"
#include "buffer/segment_names.h"

namespace tickreel::buffer {
namespace {

constexpr std::string_view kExtinf = "#EXTINF:";
constexpr std::string_view kProgramDateTime = "#EXT-X-PROGRAM-DATE-TIME:";
// FFmpeg keeps only the newest few segments in the playlist; anything near this is not its file.
constexpr std::size_t kMaxPlaylistBytes = 16u << 20;

// Reads exactly `width` ASCII digits at `pos`, advancing it.
std::optional<int> fixed_digits(std::string_view s, std::size_t& pos, std::size_t width) {
    // Too little text or a non-digit leaves the position where it was.
    if (pos + width > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 0; k < width; ++k) {
        char c = s[pos + k];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// ".ddd…" as milliseconds, digits past the third dropped; nothing there gives 0.
std::optional<int> fraction_ms(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '.') return 0;
    ++pos;
    std::size_t start = pos;
    int ms = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (pos - start < 3) ms = ms * 10 + (s[pos] - '0');
        ++pos;
    }
    // A dot with no digit after it is malformed, unlike a missing fraction, which counts as 0.
    if (pos == start) return std::nullopt;
    // Scales short fractions up: ".5" has read 5 after one digit, and two more rounds make it 500,
    // while ".1239" is already 123.
    for (std::size_t k = pos - start; k < 3; ++k) ms *= 10;
    return ms;
}

// "+hhmm" or "+hh:mm" as signed minutes east of UTC.
std::optional<int> utc_offset_minutes(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto hh = fixed_digits(s, pos, 2);
    if (pos < s.size() && s[pos] == ':') ++pos;
    auto mm = fixed_digits(s, pos, 2);
    if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
    return sign * (*hh * 60 + *mm);
}

}  // namespace

std::optional<double> parse_extinf(std::string_view after_tag) {
    std::string_view text = after_tag.substr(0, after_tag.find(','));
    // from_chars takes no leading plus, so one is dropped here. The next check then refuses a
    // second sign, such as "+-2", and negative numbers.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text, so "2.0x" is refused and not read as 2.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!is_plausible_duration(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_program_date_time(std::string_view s) {
    std::size_t pos = 0;
    auto year = fixed_digits(s, pos, 4);
    if (!year || !expect(s, pos, '-')) return std::nullopt;
    auto month = fixed_digits(s, pos, 2);
    if (!month || !expect(s, pos, '-')) return std::nullopt;
    auto day = fixed_digits(s, pos, 2);
    if (!day || !expect(s, pos, 'T')) return std::nullopt;
    auto hour = fixed_digits(s, pos, 2);
    if (!hour || !expect(s, pos, ':')) return std::nullopt;
    auto minute = fixed_digits(s, pos, 2);
    if (!minute || !expect(s, pos, ':')) return std::nullopt;
    auto second = fixed_digits(s, pos, 2);
    if (!second) return std::nullopt;
    auto ms = fraction_ms(s, pos);
    auto offset = utc_offset_minutes(s, pos);
    // The offset is required and nothing may follow it, so a time ending in "Z" is refused.
    if (!ms || !offset || pos != s.size()) return std::nullopt;
    // The month is checked before days_in_month is asked, so that call only sees 1 to 12. A leap
    // second, 60, is refused.
    if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > time::days_in_month(*year, *month) ||
        *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    std::int64_t days = time::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset is taken away to reach UTC: 1970-01-01T01:30:00.250+02:00 gives 5400 - 7200 =
    // -1800 seconds, and so -1799750 ms.
    std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - std::int64_t{*offset} * 60;
    return secs * 1000 + *ms;
}

std::vector<ListedSegment> parse_playlist(std::string_view text) {
    std::vector<ListedSegment> out;
    // The tags before a file name; either order, each emptied after every file line.
    struct Pending {
        std::optional<double> dur;
        std::optional<std::int64_t> pdt;
    } pending{};
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = text::trim(raw);
        if (line.empty()) return;
        if (line.starts_with(kExtinf)) {
            // A malformed tag empties the value, so the file line after it is passed over.
            pending.dur = parse_extinf(line.substr(kExtinf.size()));
        } else if (line.starts_with(kProgramDateTime)) {
            pending.pdt = parse_program_date_time(text::trim(line.substr(kProgramDateTime.size())));
        } else if (!line.starts_with('#')) {
            // Only FFmpeg's own segment names may become paths in the run folder.
            if (pending.dur && pending.pdt && buffer::is_segment_name(line)) {
                out.push_back({std::string(line), pending.pdt.value_or(0), pending.dur.value_or(0.0)});
            }
            // Emptied even when the name was refused, or its tags would pass to the next file.
            pending = {};
        }
    });
    return out;
}

std::size_t BufferIndex::ingest_playlist(std::string_view run, bool live) {
    // Checked before the name becomes part of a path.
    if (!is_run_name(run)) return 0;
    const fs::path run_dir = dir / run;
    auto text = fsutil::read_file(run_dir / "live.m3u8", kMaxPlaylistBytes);
    if (!text || !text::valid_utf8(*text)) return 0;
    // Only a live read stamps when the segments were seen. In a later read the present time says
    // nothing about when the footage ended.
    std::optional<std::int64_t> seen;
    if (live) seen = clock->wall_ms();

    std::vector<Segment> collected;
    // holds can't see segments gathered in this pass, so a file listed twice would otherwise be
    // added twice.
    const auto listed_before = [&](const ListedSegment& listed) {
        return std::any_of(collected.begin(), collected.end(), [&](const Segment& s) { return s.file == listed.file; });
    };
    for (ListedSegment& listed : parse_playlist(*text)) {
        if (holds(run, listed.file, listed.pdt) || listed_before(listed)) continue;
        auto size = regular_file_size(run_dir / listed.file);
        // A listed file that isn't there yet is left out of the index, so a later read can still
        // pick it up.
        if (!size) continue;
        collected.push_back({std::string(run), std::move(listed.file), listed.pdt, listed.dur, seen, *size});
    }
    if (collected.empty()) return 0;

    std::string lines;
    for (const Segment& s : collected) lines += segment_line(s);
    // A failed append leaves the segments in memory only; a later start gets them back from the
    // playlist while it still lists them.
    (void)fsutil::append_file(run_dir / "index.jsonl", lines);

    for (Segment& s : collected) {
        note_run_offset(s);
        if (buffer::is_first_segment(s.file)) {
            // The first picture's time and the first segment's stamp together give the run's
            // correction: a picture at 10000 ms against a stamp of 10300 gives -300. The noted
            // time is erased, so it is used once.
            if (auto it = first_pictures.find(s.run); it != first_pictures.end()) {
                std::int64_t picture = it->second;
                first_pictures.erase(it);
                save_run_correction(s.run, sat_sub(picture, s.pdt));
            }
        }
        // The segment is moved away here, so whatever reads it has to come before.
        insert_ordered(std::move(s));
    }
    return collected.size();
}

}  // namespace tickreel::buffer
