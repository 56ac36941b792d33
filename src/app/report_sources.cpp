/*
 * Supplies the data folder, the private names and a diagnostics text as one set of sources. The
 * names are read afresh at each call from the window title, the journal's events and the RuneLite
 * folder. gather joins them for both private_names_now and the callback in report_sources.
 */
#include "app/report_sources.h"

#include "app/startup.h"
#include "runelite/folders.h"

namespace tickreel::main {

namespace {

std::vector<std::string> event_player_names(const state::EventJournal& journal) {
    std::vector<std::string> names;
    journal.read({}, {}, [&](const state::JournalEvent& event) {
        // A cheap look at the raw line spares parsing events that can't hold either name; the keys
        // themselves are checked after it.
        if (event.line.find("\"player") == std::string_view::npos &&
            event.line.find("\"killer") == std::string_view::npos)
            return;
        const auto value = event.value();
        if (!value.is_object()) return;
        if (auto player = value.find("player"); player != value.end() && player->is_string()) names.push_back(*player);
        // A killer is taken as a player only when pvp is true: a killer "A" with pvp false or
        // absent adds nothing.
        const bool pvp = value.contains("pvp") && value["pvp"] == true;
        if (auto killer = value.find("killer"); pvp && killer != value.end() && killer->is_string())
            names.push_back(*killer);
    });
    return names;
}

std::optional<std::filesystem::path> runelite_dir() {
    const auto status = runelite::folder_status_json();
    // A status without a text in "dir" means no folder, not an error.
    if (!status.is_object() || !status.contains("dir") || !status["dir"].is_string()) return std::nullopt;
    return std::filesystem::path(status["dir"].get<std::string>());
}

diagnostics::PrivateNames gather(const recorder::PublishedStatus& status, const state::EventJournal* journal) {
    diagnostics::NameSources sources;
    sources.window_title = status.read().window_title;
    if (journal) sources.event_names = event_player_names(*journal);
    sources.runelite_dir = runelite_dir();
    return diagnostics::gather_private_names(sources);
}

}  // namespace

diagnostics::PrivateNames private_names_now(const Runtime& rt) {
    return gather(*rt.recorder_status, rt.events.journal.get());
}

diagnostics::ReportSources report_sources(const Runtime& rt) {
    diagnostics::ReportSources sources;
    sources.data_dir = rt.state->data_dir;
    // Captures copies of the two pointers, not rt, so the callback doesn't depend on the runtime's
    // lifetime.
    sources.private_names = [status = rt.recorder_status, journal = rt.events.journal] {
        return gather(*status, journal.get());
    };
    // Seam: the diagnostics report takes this place once it is built.
    sources.diagnostics_text = [] { return std::string("Diagnostics report: not available in this build\n"); };
    return sources;
}

}  // namespace tickreel::main
