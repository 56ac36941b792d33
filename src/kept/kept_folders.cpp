/*
 * Makes and removes the folders of saved replays, and writes and reads the short detail line shown
 * with them. An entry's folder name is also its id: it is made from the save's time, recovered
 * from a path and built into the media addresses of its segments. The detail line joins its parts
 * with one separator, and kc_from_detail splits on that same separator to recover the kill count
 * and fight length, so the writing and reading sides must change together.
 */
#include "kept/kept_folders.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/error.h"
#include "base/fsutil.h"
#include "base/text.h"
#include "game/bosses.h"
#include "kept/kept_names.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::kept {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = " \xC2\xB7 ";

std::string grouped_digits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: in 1234567
        // that is before the 2 and before the 5, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string kc_text(std::int64_t kc) {
    // The lowest 64-bit value has no positive counterpart, so one is added before negating and
    // given back after: -5 becomes 4, then 5.
    const std::uint64_t magnitude = kc < 0 ? static_cast<std::uint64_t>(-(kc + 1)) + 1 : static_cast<std::uint64_t>(kc);
    return std::string("KC ") + (kc < 0 ? "-" : "") + grouped_digits(magnitude);
}

std::uint64_t saturating_unsigned(double v) {
    // Written as a negated test so that NaN gives 0 too; converting NaN or a value too large for
    // the type would be undefined.
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Below ten minutes tenths are shown: 83.4 gives 1:23.4. From there on whole seconds: 754 gives
// 12:34 and 3725 gives 1:02:05. Negative lengths and NaN count as zero.
std::string fight_length_text(double secs) {
    if (!(secs > 0)) secs = 0;
    if (secs < 600) {
        const std::uint64_t minutes = saturating_unsigned(std::floor(secs / 60));
        return fmt::format("{}:{:04.1f}", minutes, std::fmod(secs, 60));
    }
    const std::uint64_t hours = saturating_unsigned(std::floor(secs / 3600));
    const std::uint64_t minutes = saturating_unsigned(std::floor(std::fmod(secs, 3600) / 60));
    const std::uint64_t rest = saturating_unsigned(std::floor(std::fmod(secs, 60)));
    if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, rest);
    return fmt::format("{}:{:02}", minutes, rest);
}

// Keeps empty pieces and gives at least one part, the whole text when the separator is not found.
// The separator must not be empty, or the loop would not advance. The parts are views into the
// caller's text.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

std::optional<std::int64_t> kc_of_part(std::string_view rest) {
    std::string digits;
    for (char c : rest)
        if (c != ',') digits.push_back(c);
    std::string_view view = digits;
    // from_chars takes no plus sign, so one is removed here; "+-5" and "++5" are refused.
    if (view.starts_with('+')) {
        view.remove_prefix(1);
        if (view.starts_with('-')) return std::nullopt;
    }
    if (view.empty() || view.starts_with('+')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // Refuses numbers that overflow as well as text after the digits: "1,234" gives 1234, "12
    // kills" gives nothing.
    if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

std::optional<double> fight_length_of_part(std::string_view part) {
    auto pieces = split_on(part, ":");
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    double total = 0;
    for (auto piece : pieces) {
        if (piece.empty()) return std::nullopt;
        // Only digits and points pass, which keeps out the signs, exponents, "inf" and "nan" that
        // from_chars would accept.
        for (char c : piece)
            if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
        double value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        // Each piece moves the earlier ones up a unit: 1:02:05 goes 1, 62, 3725.
        total = total * 60 + value;
    }
    return total;
}

std::optional<std::string> boss_key_or_none(std::string_view title) {
    std::string key = game::boss_key(title);
    if (key.empty()) return std::nullopt;
    return key;
}

}  // namespace

std::expected<std::pair<std::string, fs::path>, int> create_entry_folder(const fs::path& kept_folder,
                                                                         std::int64_t time_ms) {
    // The kept folder is made with the first saved replay; a drive that refuses it is the save's reason.
    std::error_code made;
    fs::create_directories(kept_folder, made);
    if (made) {
        state::write_log_line(fmt::format("Can't create {}: {}", kept_folder.string(), os_error_text(made.value())));
        return std::unexpected(made.value());
    }
    for (int i = 1; i <= 999; ++i) {
        std::string name = i == 1 ? std::to_string(time_ms) : fmt::format("{}-{}", time_ms, i);
        fs::path folder = kept_folder / name;
        // mkdir both tests and claims the name in one step, so two saves with the same time cannot
        // share a folder. For time 5000 the names tried are 5000, 5000-2, 5000-3 and so on up to
        // 5000-999.
        if (::mkdir(folder.c_str(), 0755) == 0) return std::pair{std::move(name), std::move(folder)};
        const int err = errno;
        if (err == EEXIST) continue;
        state::write_log_line(fmt::format("Can't create {}: {}", folder.string(), os_error_text(err)));
        return std::unexpected(err);
    }
    return std::unexpected(EEXIST);
}

Status remove_entry_folder(const fs::path& folder) {
    if (!fsutil::is_real_folder(folder)) {
        // A link standing for an entry: the link goes, and what it leads to stays where it is.
        if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
        return {};
    }
    std::error_code ignored;
    // The meta file goes first, so a removal that stops halfway leaves a folder without one. An
    // error here is ignored because remove_all tries the file again and reports its own failure.
    fs::remove(folder / kMetaFile, ignored);
    fsutil::report_step("removed", folder / kMetaFile);
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return fail(Error::from_errno(error.value()));
    return {};
}

std::optional<std::string> id_from_path(const fs::path& kept_folder, const std::optional<fs::path>& path) {
    // Only a direct child of the kept folder has an id; a path deeper inside an entry gives none.
    if (!path || !path->has_parent_path() || !folders::same_path(path->parent_path(), kept_folder)) return std::nullopt;
    std::string name = path->filename().string();
    if (name.empty() || !text::valid_utf8(name)) return std::nullopt;
    return name;
}

std::vector<buffer::SnapshotSegment> entry_segments(const std::string& id, const fs::path& folder,
                                                    std::vector<buffer::Segment> segments) {
    // One place is shared by all the entry's segments instead of being copied into each.
    const auto place = std::make_shared<const buffer::FootagePlace>(buffer::FootagePlace{
        folder.native(), fmt::format("/media/kept/{}/", id), fmt::format("/media/kept/{}/thumb/", id), false});
    std::vector<buffer::SnapshotSegment> playable;
    for (auto& segment : segments) {
        if (!is_segment_file_name(segment.file)) continue;
        playable.push_back({std::move(segment), place});
    }
    return playable;
}

// Absent parts leave no stray separator, and with none the line is empty. A count of 1234, a
// length of 83.4 and a best give "KC 1,234 · 1:23.4 · new PB".
std::string detail_text(std::optional<std::int64_t> kc, std::optional<double> secs, bool pb) {
    std::vector<std::string> parts;
    if (kc) parts.push_back(kc_text(*kc));
    if (secs) parts.push_back(fight_length_text(*secs));
    if (pb) parts.emplace_back("new PB");
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) line += kSeparator;
        line += part;
    }
    return line;
}

KeptSummary kc_from_detail(KeptSummary summary) {
    if (is_friend(summary)) return summary;
    if (summary.kind != KeptKind::boss) {
        summary.boss_key.reset();
        return summary;
    }
    std::optional<std::int64_t> kc;
    std::optional<double> secs;
    for (auto part : split_on(summary.detail, kSeparator)) {
        // A later readable count replaces an earlier one, while the first readable length is kept.
        // Other parts, such as "new PB", fail to parse as a length and are passed over.
        if (part.starts_with("KC ")) {
            if (auto found = kc_of_part(part.substr(3))) kc = found;
        } else if (!secs) {
            secs = fight_length_of_part(part);
        }
    }
    // Values the summary already has win over those read from the text. The boss key is different:
    // it is worked out from the title again each time.
    if (!summary.kc) summary.kc = kc;
    if (!summary.fight_secs) summary.fight_secs = secs;
    summary.boss_key = boss_key_or_none(summary.title);
    return summary;
}

}  // namespace tickreel::kept
