/*
 * Writes timestamped lines to one log file shared by the whole process. Text is escaped and
 * formatted before the mutex is taken, so the lock covers little more than the write itself. The
 * descriptor is -1 while no log is open, and lines written then are dropped without an error.
 */
#include "state/core/log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/write_all.h"

namespace tickreel::state {

namespace {

std::mutex log_mutex;
std::atomic<int> log_fd{-1};

}  // namespace

std::string format_log_time(std::int64_t unix_ms) {
    std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
    int millis = static_cast<int>(unix_ms % 1000);
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives second 0 and -1
    // ms, which becomes second -1 and 999 ms.
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    std::tm local{};
    if (!::localtime_r(&secs, &local)) ::gmtime_r(&secs, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:03d}", buf, millis);
}

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
            out += fmt::format("\\u{:04X}", u);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

std::string log_line(std::string_view text) {
    std::string line = format_log_time(SystemClock::instance().wall_ms());
    line += ' ';
    line += escape_log_text(text);
    line += '\n';
    return line;
}

// The caller holds the log lock.
void append_line(std::string_view line) { (void)write_all(log_fd.load(), line); }

}  // namespace

void write_log_line(std::string_view text) {
    if (log_fd.load() < 0) return;
    const std::string line = log_line(text);
    std::lock_guard lock(log_mutex);
    append_line(line);
}

// For callers that must not wait long for the lock: after 50 tries about 1 ms apart the line is
// given up.
void try_write_log_line(std::string_view text) {
    constexpr int kAttempts = 50;
    if (log_fd.load() < 0) return;
    const std::string line = log_line(text);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::unique_lock lock(log_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            append_line(line);
            return;
        }
        pause_for(std::chrono::milliseconds(1));
    }
}

int log_descriptor() { return log_fd.load(); }

Status open_log(const std::filesystem::path& file) {
    auto opened = fsutil::open_owned(file, O_WRONLY | O_CREAT | O_APPEND);
    if (!opened) return fail(opened.error());
    const int fd = *opened;
    int expected = -1;
    // The first open wins; a later one closes its own descriptor and still reports success.
    if (!log_fd.compare_exchange_strong(expected, fd)) ::close(fd);
    return {};
}

void close_log() {
    // Taking the lock lets a write in progress finish before its descriptor is closed.
    std::lock_guard lock(log_mutex);
    const int fd = log_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

// Belongs before open_log, since an open descriptor would follow the renamed file. A missing file
// or a failed rename is ignored, and an earlier app.old.log is replaced.
void rotate_log_if_large(const std::filesystem::path& file, std::uintmax_t limit_bytes) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size <= limit_bytes) return;
    std::filesystem::rename(file, file.parent_path() / "app.old.log", ec);
}

}  // namespace tickreel::state
