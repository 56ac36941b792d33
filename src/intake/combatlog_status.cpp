/*
 * Guards one LogStatus with a mutex; read() returns a copy made under the lock, so callers never
 * hold a reference to data that is being written.
 */
#include "intake/combatlog_status.h"

namespace tickreel::combatlog {

LogStatus ReaderStatus::read() const {
    std::lock_guard lock(lock_);
    return status_;
}

void ReaderStatus::follow(std::string file) {
    std::lock_guard lock(lock_);
    status_.file = std::move(file);
}

void ReaderStatus::count_lines(std::uint64_t parsed, std::uint64_t errors, std::int64_t now_ms) {
    std::lock_guard lock(lock_);
    status_.linesParsed += parsed;
    status_.parseErrors += errors;
    status_.lastLineMs = now_ms;
}

}  // namespace tickreel::combatlog
