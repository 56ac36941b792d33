/*
 * Reports where the RuneLite folder was found, whether its files are being read, and when each
 * source was last heard from. The ages are counted from the one `now` passed in, so they agree
 * with each other. The parts for heard-from times, combat log and ticks may be missing and then
 * give "never" or zero counts, but parts.state is used without a test and must be set.
 */
#include <fmt/format.h>

#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "runelite/folders.h"

namespace tickreel::diagnostics {

namespace {

std::string folder_value(const nlohmann::json& status) {
    const auto dir = text_member(status, "dir");
    if (!dir) return "not looked for yet";
    // A "valid" member that is missing or no boolean counts as false. The type is tested first
    // because get<bool>() throws on another type.
    const auto valid = status.find("valid");
    const bool has_settings = valid != status.end() && valid->is_boolean() && valid->get<bool>();
    return fmt::format("{} (found via {}{})", *dir, text_member(status, "via").value_or("?"),
                       has_settings ? "" : ", without RuneLite's settings in it");
}

std::string reading_value(const state::AppState& state) {
    // The switch is looked at first, so "not now" means that reading is allowed but sources_active
    // is false at this moment.
    if (!state.startup_settings.read_runelite_files) return "no, switched off in the settings";
    return state.sources_active.load() ? "yes" : "not now";
}

std::string file_name_of(std::string_view path) {
    // Both kinds of slash end a folder name, so "logs\a.txt" and "logs/a.txt" both give "a.txt"; a
    // text without either is returned whole.
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> heard_values(const ReportParts& parts, std::int64_t now) {
    // A missing heard_from and a key without a time both end as "never".
    const auto heard = [&](std::string_view key) {
        return time_ago(parts.heard_from ? parts.heard_from->heard_at(key) : std::nullopt, now);
    };
    const combatlog::LogStatus log = parts.combat_log ? parts.combat_log->read() : combatlog::LogStatus{};
    // The combat log's own last line time is preferred; the "combatlogger" entry serves only when
    // there is none.
    const std::string last_line = log.lastLineMs ? time_ago(log.lastLineMs, now) : heard("combatlogger");
    const std::size_t calibrated = parts.ticks ? parts.ticks->cache.calibrated_runs() : 0;
    // Each element becomes a line of its own: the first stands beside the "Heard from" label, the
    // others below it.
    return {
        fmt::format("Dink: any post {}, kill count {}, death {}", heard("dink"), heard("dink:boss_kc"),
                    heard("dink:player_death")),
        fmt::format("Rivira Voveze: last line {}, {} lines read, {} not understood{}", last_line, log.linesParsed,
                    log.parseErrors, log.file ? ", file " + file_name_of(*log.file) : ""),
        fmt::format("Screenshot: any {}, your death {}", heard("screenshot"), heard("screenshot:player_death")),
        fmt::format("Loot Logger: {}", heard("lootlogger")),
        fmt::format("Report Button (Game Ticks): its counter found in {} recordings", calibrated),
    };
}

}  // namespace

void write_runelite_lines(std::string& out, const ReportParts& parts, std::int64_t now) {
    write_labelled_line(out, "RuneLite folder", folder_value(runelite::folder_status_json()));
    write_labelled_line(out, "Reading its files", reading_value(*parts.state));
    write_labelled_lines(out, "Heard from", heard_values(parts, now));
}

}  // namespace tickreel::diagnostics
