/*
 * Checks where a report may be saved, writes it there, and runs the tray's copy with its short
 * notice. The check and the write are separate calls joined by the returned path, so a folder that
 * goes away in between shows up as save_report's system error. The tray copy acts through the
 * functions in TrayCopy and doesn't test them first, so an empty one would throw when called.
 */
#include "diagnostics/report_copy.h"

#include <sys/stat.h>

#include "base/fsutil.h"
#include "base/system_text.h"
#include "base/text.h"
#include "state/core/log.h"

namespace tickreel::diagnostics {

namespace {

namespace fs = std::filesystem;

// "txt" after the last dot of a name that has something before that dot.
bool has_txt_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A dot in first place doesn't count, so ".txt" alone is refused while "a.txt" passes.
    if (dot == std::string_view::npos || dot == 0) return false;
    return text::iequals_ascii(name.substr(dot + 1), "txt");
}

bool is_folder(const fs::path& path) {
    // stat follows links, so a link to a folder counts as a folder; a failed stat counts as no
    // folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<fs::path, std::string_view> checked_save_path(std::string_view given) {
    const std::string_view trimmed = text::trim(given);
    const auto slash = trimmed.rfind('/');
    // The name is what follows the last slash, so "/home/" leaves an empty name and is refused
    // here.
    if (!trimmed.starts_with('/') || !has_txt_extension(trimmed.substr(slash + 1)))
        return std::unexpected(kPickTxtFile);
    const fs::path path(trimmed);
    if (!is_folder(path.parent_path())) return std::unexpected(kNoSuchFolder);
    return path;
}

std::expected<void, std::string> save_report(const fs::path& path, std::string_view report) {
    auto written = fsutil::write_atomic(path, report, 0644);
    if (written) return {};
    return std::unexpected("Couldn't save it: " + system_text(written.error()));
}

void copy_report_from_tray(const TrayCopy& parts) {
    const auto copied = parts.copy(parts.report());
    if (!copied) state::write_log_line("Couldn't copy the diagnostics: " + error_text(copied.error()));
    parts.set_tooltip(std::string(copied ? kCopiedTooltip : kNotCopiedTooltip));
    // When the wait is cut short by quitting, the notice stays and normal_tooltip isn't called.
    if (parts.wait(kTrayNoticeTime)) parts.set_tooltip(parts.normal_tooltip());
}

}  // namespace tickreel::diagnostics
