/*
 * Collects the running program's objects into the parts of a diagnostics report and offers a
 * function that builds the text from them. The parts are gathered once, when that function is
 * made.
 */
#include "app/report_parts.h"

#include "app/startup.h"
#include "state/this_copy.h"
#include "update/updates.h"

namespace tickreel::main {

namespace {

// Why the hotkeys were never tried; empty when the desktop started and tried them.
std::string hotkeys_untried(const Runtime& rt) {
    if (rt.shell) return {};
    // The first cause that fits wins: with no display and --headless, the answer is "no display".
    if (!rt.display.has_x()) return "no display";
    if (rt.display.headless) return "started with --headless";
    return "the desktop didn't start";
}

}  // namespace

diagnostics::ReportParts report_parts(const Runtime& rt) {
    diagnostics::ReportParts parts{.clock = rt.clock};
    parts.state = rt.state;
    parts.buffer_index = rt.buffer_index;
    parts.kept_library = rt.kept_library;
    parts.drive = rt.drive;
    parts.recorder = rt.recorder_status;
    parts.ffmpeg = rt.ffmpeg;
    parts.combat_log = rt.combat_log_status;
    parts.heard_from = rt.events.heard_from;
    parts.encounters = rt.events.encounters;
    parts.journal = rt.events.journal;
    parts.ticks = rt.ticks;
    parts.portable = state::this_copy().portable;
    // Worked out now, not at each report: taken before the desktop is up, it would keep giving a
    // reason even after the hotkeys were tried.
    parts.hotkeys_untried = hotkeys_untried(rt);
    // Asks for the status at each call; without updates the callback stays empty.
    if (rt.updates) parts.update_status = [updates = rt.updates] { return update::status(*updates); };
    return parts;
}

std::function<std::string()> report_text_source(const Runtime& rt) {
    return [parts = report_parts(rt)] { return diagnostics::build_report_with_log(parts); };
}

}  // namespace tickreel::main
