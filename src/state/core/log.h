// The program's one diagnostic log, app.log in the data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::state {

// Appends one line "YYYY-MM-DD HH:MM:SS.mmm text\n" under the log lock. Never fails, never throws;
// before the log is opened (or when it couldn't be) the line is dropped.
// Control characters in `text` (but tab) are escaped so outside text can't forge lines.
void write_log_line(std::string_view text);

// The same line for the panic hook, which may run while its own thread holds the log lock: it tries the lock
// up to 50 times, 1 ms apart, and drops the line when it stays taken.
void try_write_log_line(std::string_view text);

// The open app.log's descriptor (-1 before it is opened), for the fatal-signal handler, which writes its
// one line with write(2) alone.
int log_descriptor();

// Fills the log slot with app.log opened for appending. Only the first successful call counts.
Status open_log(const std::filesystem::path& file);

// Empties the log slot and closes the file it held, so the next open_log counts again. The program never
// calls it; test programs do before each case, so that every case starts as a fresh program would.
void close_log();

// Renames `file` to app.old.log beside it when it is larger than `limit_bytes`.
void rotate_log_if_large(const std::filesystem::path& file, std::uintmax_t limit_bytes = 5'000'000);

// The local time formatted as the log stamps it, for `unix_ms`.
std::string format_log_time(std::int64_t unix_ms);

// `text` with CR, LF and other C0 controls (but tab) written as \r, \n, \u00XX.
std::string escape_log_text(std::string_view text);

}  // namespace tickreel::state
