/*
 * Turns a request body into an ExportRequest and does the sums that come before an export: which
 * footage a range takes, what the label becomes, how large the output may get and whether the
 * drive has room. The functions keep no state and depend on their arguments alone. Texts,
 * extensions and log names of the formats come from one table indexed by the enum's value. Sizes
 * are worked out as floating-point numbers and brought back to whole bytes with saturation, so odd
 * durations can't wrap into small estimates.
 */
#include "export/request.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "json/fields.h"
#include "json/record_names.h"

namespace tickreel::export_ {

namespace {

struct FormatRow {
    ExportFormat format;
    std::string_view text;
    std::string_view extension;
    std::string_view log_name;
};

// Rows must stand in the order of ExportFormat's values, because row_of uses the value as an
// index: webm is 1 and so takes row 1.
constexpr std::array<FormatRow, 4> kFormats{{
    {ExportFormat::mp4, "mp4", "mp4", "mp4"},
    {ExportFormat::webm, "webm", "webm", "webm"},
    {ExportFormat::gif, "gif", "gif", "gif"},
    {ExportFormat::small, "small", "mp4", "a smaller copy to share"},
}};

const FormatRow& row_of(ExportFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

constexpr std::size_t kLabelChars = 60;
constexpr std::string_view kLabelSymbols = " -'()";
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kSpaceMargin = 512 * kMiB;
constexpr double kGifBytesPerSec = 4 * 1048576.0;

Result<ExportFormat> read_format(json::Reader& r) {
    auto text = json::read_text(r);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto format = format_from_text(*text)) return *format;
    // Kept apart from kFormats, so a new format's word has to be added here too for the error to
    // list it.
    std::array<std::string_view, 4> words{"mp4", "webm", "gif", "small"};
    return std::unexpected(r.error(json::unknown_variant(*text, words)));
}

Status read_request_format(json::Reader& r, ExportRequest& request) {
    return json::assign(read_format(r), request.format);
}

bool kept_in_label(char32_t c) {
    return text::is_letter_or_digit(c) ||
           (c < 0x80 && kLabelSymbols.find(static_cast<char>(c)) != std::string_view::npos);
}

// A float turned into a count of bytes: below 0 gives 0, beyond the range the largest count.
std::uint64_t saturating_bytes(double bytes) {
    // Written as a negation so that not-a-number also gives 0.
    if (!(bytes > 0)) return 0;
    // As a double this limit is 2^64 exactly, so every value the cast below can't represent is
    // caught here.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace

constexpr auto record_fields(std::type_identity<Overlay>) {
    using json_text::Field;
    return std::tuple{Field{"ticks", &Overlay::ticks}, Field{"bars", &Overlay::bars}, Field{"timer", &Overlay::timer},
                      Field{"title", &Overlay::title}, Field{"drawings", &Overlay::drawings}};
}
constexpr std::string_view record_name(std::type_identity<Overlay>) { return json::record::Overlay; }

// Read only: a request is never written back.
constexpr auto record_fields(std::type_identity<ExportRequest>) {
    using json_text::Field;
    using json_text::required;
    // Keys without `required` may be missing and leave the member's default: with no "audio" the
    // member stays empty, which stands for every recorded source. "format" has its own reader
    // because its text has to become an enum value.
    return std::tuple{Field{"snapshot", &ExportRequest::snapshot, required},
                      Field{"start", &ExportRequest::start, required},
                      Field{"end", &ExportRequest::end, required},
                      json_text::Spelled<ExportRequest>{"format", nullptr, read_request_format, required},
                      Field{"label", &ExportRequest::label},
                      Field{"overlay", &ExportRequest::overlay},
                      Field{"audio", &ExportRequest::audio},
                      Field{"audioSources", &ExportRequest::audio_sources}};
}

std::string_view format_text(ExportFormat format) { return row_of(format).text; }
std::string_view format_extension(ExportFormat format) { return row_of(format).extension; }
std::string_view format_log_name(ExportFormat format) { return row_of(format).log_name; }
bool encodes_h264(ExportFormat format) { return format == ExportFormat::mp4 || format == ExportFormat::small; }

std::optional<ExportFormat> format_from_text(std::string_view text) {
    for (const auto& row : kFormats) {
        if (row.text == text) return row.format;
    }
    return std::nullopt;
}

Result<ExportRequest> read_export_request(std::string_view body) {
    ExportRequest request;
    json::Reader reader(body);
    auto read = json_text::read_fields(reader, json::record::ExportRequest, request);
    if (!read) return std::unexpected(std::move(read.error()));
    // A failure after the record has been read also fails the whole request, so no partly checked
    // request is returned.
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return request;
}

// With segments of 2 s starting at 10, 12 and 14, the range 11 to 15.5 takes all three and gives
// offset 1, start 11 and end 15.5. A range from 9 to 20 is narrowed to 10 to 16 with offset 0, so
// the result can be shorter than what was asked for.
std::optional<PickedRange> pick_segments_for_range(const buffer::Snapshot& snapshot, double start, double end) {
    auto indices = snapshot.run_segments_overlapping(start, end);
    if (indices.empty()) return std::nullopt;
    const std::size_t first = indices.front();
    const std::size_t last = indices.back();
    PickedRange picked;
    picked.offset = std::max(start - snapshot.t[first], 0.0);
    picked.start = snapshot.t[first] + picked.offset;
    const double footage_end = snapshot.t[last] + snapshot.segments[last].dur;
    // When the footage's end isn't a number, the asked end stands.
    picked.end = std::isnan(footage_end) ? end : std::min(end, footage_end);
    picked.indices = std::move(indices);
    return picked;
}

// The limit counts kept characters, not bytes or dropped ones. "Kill #3: done" becomes "Kill 3
// done", and a text with nothing to keep gives an empty label. Trimming comes after the cut, so a
// space left at the 60th place goes too.
std::string make_file_label(std::string_view text) {
    std::string kept;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < kLabelChars;) {
        const char32_t c = text::next_scalar(text, i);
        if (!kept_in_label(c)) continue;
        text::append_utf8(kept, c);
        ++count;
    }
    return std::string(text::trim(kept));
}

std::string export_size_text(std::uint64_t bytes) {
    const double x = static_cast<double>(bytes);
    // 1610612736 bytes give "1.5 GB".
    if (bytes >= kGiB) return fmt::format("{:.1f} GB", x / static_cast<double>(kGiB));
    return fmt::format("{} MB", x / static_cast<double>(kMiB));
}

std::optional<std::string> check_export_space(std::uint64_t estimate, std::optional<std::uint64_t> free,
                                              const std::filesystem::path& folder) {
    if (!free) return std::nullopt;
    // Tests against the maximum before adding, because a wrapped sum would be small and let a huge
    // estimate pass.
    const std::uint64_t needed = estimate > std::numeric_limits<std::uint64_t>::max() - kSpaceMargin
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : estimate + kSpaceMargin;
    if (*free >= needed) return std::nullopt;
    // The text names the estimate without the margin. An estimate of 1 GiB needs 1.5 GiB free, so
    // a drive with 1.2 GiB is refused although its free space is the larger number shown.
    return fmt::format("Not enough space for this export in {}: it can take up to {} and that drive has {} free",
                       folder.string(), export_size_text(estimate), export_size_text(*free));
}

std::uint64_t estimate_export_bytes(ExportFormat format, double duration, std::uint64_t footage_bytes,
                                    double footage_secs, std::uint64_t share_max_bytes) {
    // Footage of no length gives rate 0 and so an estimate of 0 for mp4 and webm, which leaves the
    // margin as the sole demand on the drive. For 100,000,000 bytes in 50 s the rate is 2,000,000,
    // and 10 s come to 40,000,000 bytes as mp4 or 20,000,000 as webm.
    const double rate = footage_secs > 0 ? static_cast<double>(footage_bytes) / footage_secs : 0.0;
    switch (format) {
        case ExportFormat::mp4:
            return saturating_bytes(duration * rate * 2);
        case ExportFormat::webm:
            return saturating_bytes(duration * rate);
        case ExportFormat::gif:
            return saturating_bytes(duration * kGifBytesPerSec);
        case ExportFormat::small:
            break;
    }
    return share_max_bytes;
}

}  // namespace tickreel::export_
