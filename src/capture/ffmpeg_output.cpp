/*
 * Turns the raw bytes of FFmpeg's error output into lines, and a whole output into a short
 * summary. LineReader buffers what it reads and hands out one line a call; read_errors pulls lines
 * until they end, keeping the first one with text and whether one blamed an input. LineReader
 * leaves its descriptor open, while read_errors closes the one it was given.
 */
#include "capture/ffmpeg_output.h"

#include <unistd.h>
#include <cerrno>
#include <thread>

#include "base/named_thread.h"
#include "base/text.h"

namespace tickreel::ffmpeg_output {

namespace {

constexpr std::size_t kReadSize = 8192;

}  // namespace

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // `next` moves past one character, which may be several bytes; `i` follows only if that
        // was white space, so the cut never falls inside a character.
        std::size_t next = i;
        if (!text::is_white_space(text::next_scalar(text, next))) break;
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
        // Only the lines already handed out are dropped. An unfinished one moves to the front and
        // is completed by later reads: "ab" and then "c\n" give "abc".
        buffer_.erase(0, pos_);
        pos_ = 0;
        if (drained_ && gather_.count() > 0) pause_for(gather_);
        char chunk[kReadSize];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        // A read that filled all 8192 bytes suggests more is waiting, so the next one goes ahead
        // without the pause.
        drained_ = static_cast<std::size_t>(n) < sizeof chunk;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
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
        if (!text::valid_utf8(*line)) break;
        if (!summary.first_message) {
            auto trimmed = text::trim(*line);
            if (!trimmed.empty()) summary.first_message = std::string(trimmed);
        }
        if (line_says_input_missing(*line)) summary.footage_missing = true;
    }
    ::close(fd);
    return summary;
}

}  // namespace tickreel::ffmpeg_output
