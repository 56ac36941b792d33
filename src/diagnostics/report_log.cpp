/*
 * Writes the report's two log sections from a single read of the log's tail. The tail is split
 * into views, and both sections work on that same list: one picks the error lines out of all of
 * it, the other prints its end. The views point into the tail's string, which has to outlive them.
 */
#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "diagnostics/report_sections.h"
#include "platform/file_details.h"

namespace tickreel::diagnostics {

namespace {

constexpr std::uint64_t kTailBytes = 262'144;
constexpr std::size_t kErrorLines = 15;
constexpr std::size_t kTailLines = 200;
// These are matched as parts of a lowered line, so a new entry must be in lower case; "fail" also
// finds "Failed" and "failure".
constexpr std::array<std::string_view, 9> kErrorWords{"error",  "fail",    "can't",   "couldn't",    "cannot",
                                                      "unable", "invalid", "refused", "doesn't work"};

// The last 256 KiB of the log as text, starting at a line's start when the log is longer. Empty when
// it can't be read; a read that fails midway keeps what came before.
std::string read_tail(const std::filesystem::path& log_path) {
    auto fd = platform::open_regular(log_path);
    if (!fd) return {};
    struct stat st {};
    // If the size can't be had, the length counts as 0: reading then begins at the file's start
    // and no first line is cut off.
    const std::uint64_t length = ::fstat(fd->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::uint64_t start = length > kTailBytes ? length - kTailBytes : 0;
    std::string bytes;
    std::array<char, 65536> chunk{};
    for (;;) {
        // A read may bring less than a full chunk, so the next offset is counted from the bytes
        // gathered so far. The loop ends at the file's end, on a failed read, or once kTailBytes
        // are in, which bounds the memory even if the log grows meanwhile.
        auto got = platform::read_at(fd->get(), start + bytes.size(), chunk);
        if (!got || *got == 0) break;
        bytes.append(chunk.data(), *got);
        if (bytes.size() >= kTailBytes) break;
    }
    std::string text = text::lossy_utf8(bytes);
    if (length > kTailBytes) {
        // The start offset can fall inside a line, so everything up to the first line feed is
        // dropped. A tail without any line feed is kept whole.
        const auto first_end = text.find('\n');
        if (first_end != std::string::npos) text.erase(0, first_end + 1);
    }
    return text;
}

// The result has at least one element: an empty text gives one empty line, and a text that ends in
// a line feed gives an empty last one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

bool is_error_line(std::string_view line) {
    const std::string lower = text::lower_full(line);
    return std::any_of(kErrorWords.begin(), kErrorWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void write_recent_errors(std::string& out, const std::vector<std::string_view>& lines) {
    out += "\nRecent errors\n";
    std::vector<std::string_view> errors;
    for (auto line : lines)
        if (is_error_line(line)) errors.push_back(line);
    if (errors.empty()) {
        out += fmt::format("(none in the log's last {} lines)\n", lines.size());
        return;
    }
    // Only the newest are kept, in log order: of 40 error lines, those at index 25 to 39 are
    // written.
    const std::size_t first = errors.size() > kErrorLines ? errors.size() - kErrorLines : 0;
    for (std::size_t i = first; i < errors.size(); ++i) (out += errors[i]) += '\n';
}

void write_log_end(std::string& out, const std::vector<std::string_view>& lines) {
    // A shorter list is shown whole, which also keeps the start index below from wrapping; 500
    // lines start at index 300.
    const std::size_t shown = std::min(kTailLines, lines.size());
    out += fmt::format("\nThe last {} lines of app.log\n", shown);
    for (std::size_t i = lines.size() - shown; i < lines.size(); ++i) (out += lines[i]) += '\n';
}

}  // namespace

void write_log_sections(std::string& out, const std::filesystem::path& log_path) {
    const std::string tail = read_tail(log_path);
    const auto lines = split_lines(tail);
    write_recent_errors(out, lines);
    write_log_end(out, lines);
}

}  // namespace tickreel::diagnostics
