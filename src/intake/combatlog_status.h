// What the combat-log reader shows the viewer: the followed file and how its lines went.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tickreel::combatlog {

struct LogStatus {
    std::optional<std::string> file;  // display name of the followed file
    std::optional<std::int64_t> lastLineMs;
    std::uint64_t linesParsed = 0;
    std::uint64_t parseErrors = 0;
};

// The reader's status behind its own lock, made by the start-up code: the combat-log thread writes it,
// the status answer reads it.
class ReaderStatus {
public:
    ReaderStatus() = default;
    ReaderStatus(const ReaderStatus&) = delete;
    ReaderStatus& operator=(const ReaderStatus&) = delete;

    LogStatus read() const;
    void follow(std::string file);
    // A batch of lines read at `now_ms`: how many were understood and how many weren't.
    void count_lines(std::uint64_t parsed, std::uint64_t errors, std::int64_t now_ms);

private:
    mutable std::mutex lock_;
    LogStatus status_;
};

}  // namespace tickreel::combatlog
