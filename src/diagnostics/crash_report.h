// The pending crash as a report, in the two forms that say the same thing: the JSON body posted to the
// maker's site and the text the viewer shows before the user decides to send it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/crash_record.h"
#include "diagnostics/report_sources.h"

namespace tickreel::crashreport {

struct CrashReport {
    std::string body;
    std::string text;
};

inline constexpr std::size_t kCrashBodyLimit = 245'760;

// Nothing when no pending crash can be read. Private names are taken out of both forms; the diagnostics
// text is shortened, and when that isn't enough the oldest log lines (never a panic's own) are left out,
// until the body fits.
std::optional<CrashReport> build_crash_report(const diagnostics::ReportSources& sources);

// The record with its private text taken out: thread, message, location (cut to 1000 units) and the log
// (redacted as one text, then each line cut to 4000 units).
Crash clean_crash(const Crash& record, const diagnostics::PrivateNames& names);

// The compact body: "app", "crash" and "diagnostics", keys in byte order; empty when it can't be written.
std::string crash_body(const Crash& clean, std::string_view diagnostics);

// What the viewer shows: the rows, the log up to the crash, the diagnostics and what else is sent.
std::string crash_text(const Crash& clean, std::string_view diagnostics);

}  // namespace tickreel::crashreport
