/*
 * Keeps a journal file in step with the text its caller holds: empty text removes the file, other
 * text replaces it whole, and reading hands the content to a function that may refuse it. Both
 * functions return nothing, so a failed save or a refused journal shows only in the log.
 */
#include "buffer/journals.h"

#include <fmt/format.h>

#include "base/fsutil.h"
#include "state/core/log.h"

namespace tickreel::buffer {

namespace fs = std::filesystem;

namespace {

void log_cant_save(const fs::path& file, const std::string& error) {
    state::write_log_line(fmt::format("Can't save {}: {}", file.filename().string(), error));
}

}  // namespace

void rewrite_journal(const fs::path& file, std::string_view text) {
    if (text.empty()) {
        std::error_code error;
        // fs::remove answers false without an error when the file is already gone, so deleting
        // twice logs nothing.
        if (!fs::remove(file, error) && error && error != std::errc::no_such_file_or_directory) {
            log_cant_save(file, os_error_text(error.value()));
        }
        return;
    }
    if (auto written = fsutil::write_atomic(file, text, fsutil::kPrivateFile); !written) log_cant_save(file, error_text(written.error()));
}

void restore_journal(const fs::path& file, const std::function<Status(std::string_view text)>& take) {
    auto text = fsutil::read_file(file);
    if (!text) return;
    if (auto taken = take(*text); !taken) {
        state::write_log_line(fmt::format("Ignoring {}: {}", file.filename().string(), error_text(taken.error())));
        std::error_code ignored;
        fs::rename(file, fs::path(file) += ".bad", ignored);
    }
}

}  // namespace tickreel::buffer
