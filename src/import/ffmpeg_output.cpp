/*
 * Turns the text FFmpeg prints, and the playlist it writes, into typed values. Input is split into
 * lines as views, so the text must outlive the loop that reads it, while the results own their
 * strings. As a rule a line or number that doesn't fit is passed over and reading goes on. The
 * playlist reader is stricter: an unexpected segment name, an unreadable file size or an empty
 * result ends it with a sentence built on `cut_failed`.
 */
#include "import/ffmpeg_output.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "buffer/segment_names.h"
#include "kept/kept_names.h"

namespace tickreel::import {

namespace {

namespace fs = std::filesystem;

// The lines of a text split at LF, a CR before it dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Text without a final LF ends here; text with one ends at the loop condition, so a
        // closing LF adds no empty line.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// FFmpeg itself indents these two kinds of line by exactly two blanks.
bool at_two_blanks(std::string_view raw, std::string_view head) {
    // A third blank fails too, since `head` must follow the first two directly.
    return raw.size() > 2 && raw.substr(0, 2) == "  " && raw.substr(2).starts_with(head);
}

// From a text split at `separator`, the next piece that reads as a decimal number once trimmed.
std::optional<double> first_number_piece(std::vector<std::string_view>& pieces, std::size_t& at) {
    for (; at < pieces.size(); ++at) {
        auto piece = text::trim(pieces[at]);
        std::string digits(piece);
        char* end = nullptr;
        // strtod would stop at the start of an empty string, which is also its end, and the piece
        // would pass as 0.
        if (digits.empty()) continue;
        const double v = std::strtod(digits.c_str(), &end);
        if (end == digits.c_str() + digits.size() && std::isfinite(v)) {
            // Step past the piece taken, so that the caller's next call goes on behind it.
            ++at;
            return v;
        }
    }
    return std::nullopt;
}

// Reads hours, minutes and seconds up to the first comma: "Duration: 00:01:02.50, start" gives 0,
// 1 and 2.5, so 62.5 seconds. "N/A" holds no number and gives none.
std::optional<double> duration_secs(std::string_view line) {
    auto rest = line.substr(std::string_view("Duration: ").size());
    rest = rest.substr(0, rest.find(','));
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        const auto colon = rest.find(':', from);
        pieces.push_back(rest.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    std::vector<double> numbers;
    std::size_t at = 0;
    while (auto n = first_number_piece(pieces, at)) numbers.push_back(*n);
    if (numbers.size() != 3) return std::nullopt;
    return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

}  // namespace

std::string cut_failure(std::string_view why) { return fmt::format("{}: {}", cut_failed, why); }

// Rounds to the nearest millisecond instead of cutting off: 2.0006 s gives 2001.
std::int64_t ms_of(double secs) { return static_cast<std::int64_t>(std::round(secs * 1000)); }

Probe read_probe(std::string_view text) {
    Probe p;
    for (auto raw : lines_of(text)) {
        const auto line = text::trim(raw);
        // Trimming a bare "Duration: " leaves nine characters, and the substr in duration_secs
        // would throw on them. The indent is checked on `raw`, as trimming removes it.
        if (line.size() < 10) continue;
        if (at_two_blanks(raw, "Duration: ")) {
            if (auto secs = duration_secs(line)) p.secs = secs;
        } else if (at_two_blanks(raw, "Stream #0:")) {
            if (auto video = stream_codec_name(line, ": Video: ")) {
                p.video.push_back(*video);
            } else if (auto audio = stream_codec_name(line, ": Audio: ")) {
                p.audio.push_back(*audio);
            } else {
                // Counts streams of other kinds, and also a video or audio line with no codec name
                // after its marker.
                ++p.other;
            }
        }
    }
    return p;
}

// For "Stream #0:0: Video: h264 (High), yuv420p" and ": Video: " this gives "h264". A name is
// never empty: if only blanks and commas follow the marker, the result is none.
std::optional<std::string> stream_codec_name(std::string_view line, std::string_view marker) {
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(at + marker.size());
    const auto start = rest.find_first_not_of(" ,");
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    return std::string(rest.substr(0, rest.find_first_of(" ,")));
}

std::optional<double> parse_pts_times(std::string_view text, std::string_view filter) {
    const std::string own_line = fmt::format("[{}_", filter);
    for (auto line : lines_of(text)) {
        if (!line.starts_with(own_line)) continue;
        const auto at = line.find(" pts_time:");
        if (at == std::string_view::npos) continue;
        // 10 is the length of " pts_time:". From " pts_time:0.08 duration:1" the piece becomes
        // "0.08"; a word that isn't wholly a number sends the search to the next line.
        auto piece = line.substr(at + 10);
        piece = piece.substr(0, piece.find(" pts_time:"));
        piece = piece.substr(0, piece.find(' '));
        if (piece.empty()) continue;
        std::string word(piece);
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end != word.c_str() + word.size()) continue;
        // strtod also accepts "nan" and "inf". Such a value ends the whole search, so a later
        // line's time can't stand in for the first.
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::expected<std::vector<buffer::Segment>, std::string> read_hls_durations(std::string_view playlist,
                                                                            const fs::path& folder,
                                                                            std::string_view run) {
    std::vector<buffer::Segment> segments;
    std::optional<double> length;
    double sum = 0;
    for (auto raw : lines_of(playlist)) {
        const auto line = text::trim(raw);
        if (line.empty()) continue;
        if (line.starts_with("#EXTINF:")) {
            auto value = line.substr(8);
            std::string number(text::trim(value.substr(0, value.find(','))));
            char* end = nullptr;
            const double v = std::strtod(number.c_str(), &end);
            const bool good = !number.empty() && end == number.c_str() + number.size() && std::isfinite(v) && v > 0;
            // A bad or non-positive length clears the earlier one, so the name after it is
            // skipped, not given a wrong length.
            length = good ? std::optional(v) : std::nullopt;
            continue;
        }
        if (line.starts_with('#')) continue;
        if (!length) continue;
        const std::string name(line);
        const auto prefix = std::string(run) + "_";
        // The name is checked before it becomes part of a path, so a line of another shape never
        // reaches the file system.
        if (!name.starts_with(prefix) || !buffer::is_segment_name(name.substr(prefix.size())) ||
            !kept::is_segment_file_name(name))
            return std::unexpected(fmt::format("{} (FFmpeg named one {})", cut_failed, name));
        std::error_code ec;
        const auto bytes = fs::file_size(folder / name, ec);
        if (ec) return std::unexpected(cut_failure(ec.message()));
        // The start is the sum of the lengths before this segment, rounded only here so that
        // errors don't add up: lengths of 2.0004 s give starts of 0, 2000 and 4001 ms.
        segments.push_back({std::string(run), name, ms_of(sum), *length, std::nullopt, bytes});
        sum += *length;
        // Each length serves one name; a second name without its own #EXTINF is skipped.
        length.reset();
    }
    if (segments.empty()) return std::unexpected(fmt::format("{} (none came out)", cut_failed));
    return segments;
}

}  // namespace tickreel::import
