#include "capture/ffmpeg_output.h"

#include <cerrno>
#include <unistd.h>

#include "state/text_util.h"

namespace tickreel::ffmpeg_output {

namespace {

constexpr std::size_t kReadSize = 8192;

// The sequence length a lead byte announces (0: not a lead byte) and the allowed range of the second byte.
struct Lead {
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char b0) {
    if (b0 < 0x80) return {1};
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
    if (b0 >= 0xE0 && b0 <= 0xEF) return {3, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF};
    if (b0 >= 0xF0 && b0 <= 0xF4) return {4, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF};
    return {};
}

// How many bytes from text[i] belong to the sequence there: all of it when valid, else the broken
// prefix that one U+FFFD replaces (at least 1). `valid` tells which.
std::size_t sequence_len(std::string_view text, std::size_t i, bool& valid) {
    const Lead lead = lead_of(static_cast<unsigned char>(text[i]));
    valid = false;
    if (lead.len == 0) return 1;
    std::size_t n = 1;
    while (n < lead.len && i + n < text.size()) {
        const auto b = static_cast<unsigned char>(text[i + n]);
        if (b < (n == 1 ? lead.lo : 0x80) || b > (n == 1 ? lead.hi : 0xBF)) break;
        ++n;
    }
    valid = n == lead.len;
    return n;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid = false;
        std::size_t len = sequence_len(bytes, i, valid);
        if (valid) {
            out.append(bytes.substr(i, len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += len;
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        if (!state::is_unicode_space(state::next_scalar(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        auto nl = buffer_.find('\n', pos_);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        if (ended_) {
            if (pos_ >= buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(pos_);
            pos_ = buffer_.size();
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        buffer_.erase(0, pos_);
        pos_ = 0;
        char chunk[kReadSize];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string read_all(int fd) {
    if (fd < 0) return {};
    std::string bytes;
    char chunk[kReadSize];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return lossy_utf8(bytes);
}

bool line_says_input_missing(std::string_view line) {
    return line.find("Impossible to open") != std::string_view::npos ||
           line.find("Error during demuxing") != std::string_view::npos;
}

ErrorSummary read_errors(int fd) {
    ErrorSummary summary;
    if (fd < 0) return summary;
    LineReader reader(fd);
    while (auto line = reader.next()) {
        if (!state::valid_utf8(*line)) break;
        if (!summary.first_message) {
            auto trimmed = state::trim_unicode(*line);
            if (!trimmed.empty()) summary.first_message = std::string(trimmed);
        }
        if (line_says_input_missing(*line)) summary.footage_missing = true;
    }
    ::close(fd);
    return summary;
}

}  // namespace tickreel::ffmpeg_output
