// Where the diagnostics report goes besides the viewer: a .txt file the user picked, and the clipboard
// through the tray's "Copy diagnostics". Both keep the report's line feeds.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::diagnostics {

inline constexpr std::string_view kPickTxtFile = "Pick a .txt file to save the diagnostics in";
inline constexpr std::string_view kNoSuchFolder = "That folder isn't there";

// The path trimmed of white space, when it is absolute, ends in a file name whose extension is "txt" in
// any letter case, and its folder exists; else the sentence that refuses it.
std::expected<std::filesystem::path, std::string_view> checked_save_path(std::string_view given);

// Writes the report to a temporary file beside `path` and renames it over `path`: a failure leaves an
// old file whole, and a link at `path` is replaced rather than written through. On failure the sentence
// "Couldn't save it: {system's text} (os error N)".
std::expected<void, std::string> save_report(const std::filesystem::path& path, std::string_view report);

inline constexpr std::string_view kCopiedTooltip = "Tickreel: diagnostics copied, ready to paste";
inline constexpr std::string_view kNotCopiedTooltip =
    "Tickreel: couldn't copy the diagnostics (the settings can save them)";
inline constexpr std::chrono::milliseconds kTrayNoticeTime{4000};

struct TrayCopy {
    std::function<std::string()> report;                  // the redacted report
    std::function<Status(const std::string&)> copy;       // onto the clipboard
    std::function<void(const std::string&)> set_tooltip;  // the tray icon's
    std::function<std::string()> normal_tooltip;          // the tooltip for the state of that moment
    std::function<bool(std::chrono::milliseconds)> wait;  // false: the program is quitting
};

// The tray's "Copy diagnostics", run on a thread of its own: builds the report, copies it and tells how
// that went in the tooltip for 4 s (a failure is logged too), then puts the normal tooltip back.
void copy_report_from_tray(const TrayCopy& parts);

}  // namespace tickreel::diagnostics
