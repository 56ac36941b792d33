/*
 * Builds the diagnostics report by letting one section writer after another append to a single
 * string, so the order of the calls in build_report is the order of the text. Names travel
 * separately: the recorder's window title, the journal's events and RuneLite's folder become name
 * sources, and the names gathered from them meet the finished text only in redact.
 */
#include "diagnostics/report.h"

#include <ctime>

#include <fmt/format.h>

#include "diagnostics/redact.h"
#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "runelite/folders.h"

namespace tickreel::diagnostics {

namespace {

constexpr std::string_view kPrivacyNote =
    "Character names, webhook addresses, the user name, the PC's name and audio device ids are taken out, and\n"
    "so are people's names in microphones' names (Jane's AirPods becomes <name>'s AirPods).\n"
    "\n";

// "2026-12-13 08:05:19 +01:00" in local time.
std::string local_time_text(std::int64_t unix_ms) {
    // Division rounds toward zero, so a negative remainder takes one more second off: -1 ms gives
    // second -1, not 0, while -1000 ms stays at -1.
    const std::time_t secs = static_cast<std::time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
    std::tm local{};
    ::localtime_r(&secs, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The sign is taken off before dividing, so both parts print as positive numbers: an offset of
    // -12600 s gives 210 minutes, printed "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{} {}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// Events' "player" texts, and "killer" of pvp deaths, as they are: the names they hide may hold any
// character, and clean_names trims them later.
std::vector<std::string> event_character_names(const storage::EventJournal& journal) {
    std::vector<std::string> names;
    const auto take = [&](const nlohmann::json& event, const char* key) {
        const auto value = event.find(key);
        if (value != event.end() && value->is_string()) names.push_back(value->get<std::string>());
    };
    journal.read(storage::TimeRange::all(), {}, [&](const storage::JournalEvent& event) {
        const auto value = event.value();
        if (!value.is_object()) return;
        take(value, "player");
        const auto pvp = value.find("pvp");
        // The type is checked first because get<bool>() throws on a value that isn't a boolean.
        if (pvp != value.end() && pvp->is_boolean() && pvp->get<bool>()) take(value, "killer");
    });
    return names;
}

std::optional<std::filesystem::path> runelite_dir() {
    const auto dir = text_member(runelite::folder_status_json(), "dir");
    if (!dir) return std::nullopt;
    return std::filesystem::path(*dir);
}

}  // namespace

// A null recorder or journal leaves its source empty; RuneLite's folder is looked up either way.
NameSources name_sources(const ReportParts& parts) {
    NameSources sources;
    if (parts.recorder) sources.window_title = parts.recorder->read().window_title;
    if (parts.journal) sources.event_names = event_character_names(*parts.journal);
    sources.runelite_dir = runelite_dir();
    return sources;
}

PrivateNames gather_report_names(const ReportParts& parts) { return gather_private_names(name_sources(parts)); }

std::string build_report(const ReportParts& parts, const std::filesystem::path& log_path) {
    // Read once, so the heading and the sections that take a time all count from the same moment.
    const std::int64_t now = parts.clock->wall_ms();
    std::string out = fmt::format("Tickreel diagnostics, made {}\n", local_time_text(now));
    out += kPrivacyNote;
    // Listed once and shared, so the system and capture sections describe the same adapters.
    const auto gpus = platform::list_gpus(parts.roots.gpus);
    write_app_lines(out, parts);
    write_system_lines(out, parts.roots, gpus);
    write_capture_lines(out, parts, gpus);
    write_storage_lines(out, parts, now);
    write_runelite_lines(out, parts, now);
    write_setting_lines(out, parts, now);
    write_log_sections(out, log_path);
    return out;
}

std::string build_report_with_log(const ReportParts& parts) {
    const PrivateNames names = gather_report_names(parts);
    return redact(build_report(parts, parts.state->data_dir / "app.log"), names);
}

}  // namespace tickreel::diagnostics
