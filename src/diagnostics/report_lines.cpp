/*
 * Builds the report's text by appending finished lines to one string, and turns times, JSON
 * members and sizes into the words those lines hold. The line writers share kLabelWidth, which
 * makes labelled values and continuation values start in the same column. Values are appended as
 * they are, so one with line feeds of its own must bring its own indentation.
 */
#include "diagnostics/report_lines.h"

#include <fmt/format.h>

#include "base/sat.h"
#include "base/text.h"

namespace tickreel::diagnostics {

void write_labelled_line(std::string& out, std::string_view label, std::string value) {
    write_labelled_pair(out, label, value);
}

void write_labelled_pair(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    out += ':';
    // The width counts characters rather than bytes, plus one for the colon: "Buffer" takes 7, so
    // 11 spaces follow. The test below also keeps the unsigned subtraction from wrapping on a long
    // label.
    const std::size_t width = text::count_scalars(label) + 1;
    if (width < kLabelWidth) out.append(kLabelWidth - width, ' ');
    out += value;
    out += '\n';
}

void write_value_line(std::string& out, std::string value) {
    out.append(kLabelWidth, ' ');
    out += value;
    out += '\n';
}

// An empty list writes nothing at all, not even the label, so a caller that wants the line must
// pass a placeholder.
void write_labelled_lines(std::string& out, std::string_view label, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == 0) {
            write_labelled_pair(out, label, values[i]);
        } else {
            write_value_line(out, values[i]);
        }
    }
}

std::string time_ago(bool known, std::int64_t when, std::int64_t now) {
    if (!known || when <= 0) return "never";
    // A time later than `now` gives a negative difference and reads "just now". The divisions cut
    // off: 119'999 ms is "1 min ago", 172'799'999 ms is "47 h ago", and one more millisecond gives
    // "2 days ago".
    const std::int64_t d = sat_sub(now, when);
    if (d < 10'000) return "just now";
    if (d < 60'000) return fmt::format("{} s ago", d / 1'000);
    if (d < 3'600'000) return fmt::format("{} min ago", d / 60'000);
    if (d < 172'800'000) return fmt::format("{} h ago", d / 3'600'000);
    return fmt::format("{} days ago", d / 86'400'000);
}

std::string time_ago(std::optional<std::int64_t> when, std::int64_t now) {
    return time_ago(when.has_value(), when.value_or(0), now);
}

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::string gib_text(std::uint64_t bytes) {
    // The divisor is 2^30, so 1'610'612'736 bytes give "1.5 GB".
    return one_decimal(static_cast<double>(bytes) / static_cast<double>(1ull << 30)) + " GB";
}

}  // namespace tickreel::diagnostics
