// What the start does with the previous run's crash.json: completes the record with that run's log
// lines, moves it to crash-pending.json and then, by the crashReports setting, deletes it, leaves it for
// the viewer to ask about or has it sent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/settings/config.h"

namespace tickreel::crashreport {

// The lines of app.log, else app.old.log, that end with the panic line "(crash {id})": at most `line_limit`
// lines and `byte_limit` bytes up to it (the panic line always kept), then up to 10 more before the next
// run's start line. Empty when neither log holds it.
std::vector<std::string> read_log_before_crash(const std::filesystem::path& data_dir, std::string_view id,
                                               std::size_t line_limit, std::size_t byte_limit);

// A usable site origin: crash reports can be sent.
bool has_report_site();

struct MarkerChoices {
    state::CrashReports crash_reports = state::CrashReports::Ask;
    bool has_site = false;
    // Starts the send 20 s from now ("always").
    std::function<void()> send_at_start;
};

// The start-up step, run once before the server starts.
void handle_crash_markers(const std::filesystem::path& data_dir, const MarkerChoices& choices);

}  // namespace tickreel::crashreport
