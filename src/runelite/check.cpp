/*
 * Compares a RuneLite profile's settings with what the app needs and reports the outcome as steps,
 * each with items that pass or fail and notes that only inform. check_steps works on settings
 * already read. check_json, plan_json and current_steps first load the context, then choose a
 * profile, then read its settings, each stage needing the one before. When a stage fails,
 * check_json and current_steps still answer with a full set of steps marked "cantTell", while
 * plan_json returns a refusal.
 */
#include "runelite/check.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "runelite/folder_setting.h"
#include "runelite/plan.h"
#include "state/folders/folders.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

namespace {

// These must stay the same ids in the same order as the steps check_steps builds, so that an
// answer has the same shape whether or not the settings could be read.
constexpr const char* kStepIds[] = {"dinkKills",  "dinkDeaths", "dink",      "screenshots",
                                    "lootLogger", "combatLog",  "tickButton"};

// The status comes from the items alone: one failed item makes the step "notSet", while a note,
// even a warning, changes nothing. A step without items would count as "set", which is why steps
// that can't be judged are built by hand.
CheckStep step_of(std::string id, std::vector<CheckItem> items, std::vector<Note> notes = {}) {
    bool all_ok = std::all_of(items.begin(), items.end(), [](const CheckItem& i) { return i.ok; });
    return {std::move(id), all_ok ? "set" : "notSet", std::move(items), std::move(notes)};
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::vector<Note> local_notes(const WebhookSummary& summary) {
    std::vector<Note> notes;
    for (const auto& line : summary.local)
        notes.push_back({fmt::format("It points at {}, not this app's address", line), true});
    return notes;
}

CheckStep dink_kills(const Settings& s, std::uint16_t port) {
    auto k = summarize_webhooks(s, "dinkplugin.killCountWebhook", port);
    auto interval = kill_count_interval(s);
    std::vector<CheckItem> items = {
        hub_plugin_item(s, "dink", "Dink", "dinkplugin"),
        {"Enable Kill Count on", switch_on(s, "dinkplugin.killCountEnabled", false)},
        {"Kill Count Interval 1", interval && *interval < 2},
        {"Send Image off", !switch_on(s, "dinkplugin.killCountSendImage", true)},
        {"Kill Count Webhook Override has the app's address", k.hasApp},
    };
    std::vector<Note> notes;
    // A further webhook doesn't fail the step, since the app still gets its kills. It is worth a
    // warning because the same messages go there too.
    if (k.others > 0)
        notes.push_back({fmt::format("The Kill Count Webhook Override also has {}: every kill goes there too",
                                     k.discord ? "a Discord webhook" : "another webhook"),
                         true});
    for (auto& note : local_notes(k)) notes.push_back(std::move(note));
    auto policy = runelite_props::get(s, "dinkplugin.seasonalPolicy");
    // An unset policy counts as forwarding to Leagues, the same as FORWARD_TO_LEAGUES. Without a
    // Leagues webhook there is nothing to warn about.
    if (!setting_lines(s, "dinkplugin.leaguesWebhook").empty() && (!policy || *policy == "FORWARD_TO_LEAGUES"))
        notes.push_back(
            {"On Leagues worlds Dink sends kill counts and deaths to its Leagues Webhook Override instead", true});
    // A proxy setting of nothing but spaces counts as none.
    if (auto proxy = runelite_props::get(s, "dinkplugin.proxyServer"); proxy && !text::trim(*proxy).empty())
        notes.push_back({"Dink sends through a proxy (Advanced → Proxy Server), which may not reach the app", true});
    return step_of("dinkKills", std::move(items), std::move(notes));
}

CheckStep dink_deaths(const Settings& s, std::uint16_t port) {
    auto d = summarize_webhooks(s, "dinkplugin.deathWebhook", port);
    std::vector<CheckItem> items = {
        hub_plugin_item(s, "dink", "Dink", "dinkplugin"),
        {"Enable Death on", switch_on(s, "dinkplugin.deathEnabled", false)},
        {"Death Webhook Override has the app's address", d.hasApp},
    };
    std::vector<Note> notes;
    // Said only when the app's address is there as well, since "also" would otherwise be untrue,
    // and not as a warning. With two others it reads "Also goes to your 2 other webhooks".
    if (d.hasApp && d.others > 0)
        notes.push_back(
            {fmt::format("Also goes to your {}", counted(d.others, "other webhook", "other webhooks")), false});
    for (auto& note : local_notes(d)) notes.push_back(std::move(note));
    return step_of("dinkDeaths", std::move(items), std::move(notes));
}

// Newlines and semicolons become commas, so one split covers all three separators, and blank
// pieces are not counted. For example, "a; b,,c" becomes "a, b,,c" and counts as 3.
std::size_t filtered_name_count(const Settings& s) {
    std::string names(runelite_props::get(s, "dinkplugin.ignoredNames").value_or(""));
    std::replace(names.begin(), names.end(), '\n', ',');
    std::replace(names.begin(), names.end(), ';', ',');
    auto pieces = text::split_trim(names, ',');
    return static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), [](auto p) { return !p.empty(); }));
}

// This step is "set" only when the name filter is empty. With names in it the answer depends on
// which account is played, which the settings here don't tell, so the step stays "cantTell" and a
// note says what to look at.
CheckStep dink_filter(const Settings& s) {
    if (!hub_listed(s, "dink") || !plugin_on(s, "dinkplugin"))
        return {"dink", "cantTell", {}, {{"Dink isn't installed and turned on yet", false}}};
    Note spam{"The game's \"Filter out boss kill-count with spam-filter\" can't be checked from here: it has to be off",
              false};
    std::size_t names = filtered_name_count(s);
    if (names == 0) return {"dink", "set", {{"Filtered RSNs is empty", true}}, {spam}};
    std::string count = counted(names, "name", "names");
    // Only the exact value ALLOW means that the listed names are let through. Any other value, or
    // none, is described as blocking them.
    Note filter =
        runelite_props::get(s, "dinkplugin.nameFilterMode") == "ALLOW"
            ? Note{fmt::format("Filtered RSNs lets only {} through: make sure the account you play is one of "
                               "them",
                               count),
                   true}
            : Note{fmt::format("Filtered RSNs blocks {}: make sure the account you play isn't one of them", count),
                   true};
    return {"dink", "cantTell", {}, {filter, spam}};
}

// Only the time and the number of changes go out, not the changes themselves. No record gives
// null.
nlohmann::json undo_json(const std::optional<runelite_setup::UndoRecord>& record) {
    if (!record) return nullptr;
    return {{"atMs", record->atMs}, {"count", record->changes.size()}};
}

// The whole argument must match, so "--safe-mode=1" would not be found by looking for
// "--safe-mode".
bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

// A profile counts as synced only when its own sync flag is set and the RuneLite folder holds a
// "session" entry. The error code keeps a failed lookup from throwing; it then counts as not
// there.
bool is_cloud(const RuneliteContext& context, const Profile& profile) {
    std::error_code ec;
    return profile.sync && fs::exists(context.folder.dir / "session", ec);
}

nlohmann::json flags_json(const RuneliteContext& context, const Profile* chosen) {
    nlohmann::json flags = nlohmann::json::array();
    // Safe mode can come from three places: the launcher's settings, the environment's arguments
    // or the client's arguments. The last may be absent, so it is tested before it is read.
    bool safe = context.launcher.safeMode || has_argument(context.envArgs, "--safe-mode") ||
                (context.clientArgs && has_argument(*context.clientArgs, "--safe-mode"));
    if (safe)
        flags.push_back({{"id", "safeMode"},
                         {"warn", true},
                         {"text",
                          "RuneLite starts in safe mode, which loads no Plugin Hub plugins (Dink, Loot Logger, "
                          "Rivira Voveze)"}});
    // Profiles whose name starts with "$" are left out of this test; one with an empty name still
    // counts.
    bool by_account = std::any_of(context.profiles.begin(), context.profiles.end(), [](const Profile& p) {
        return (p.name.empty() || !p.name.starts_with('$')) && !p.defaultForRsProfiles.empty();
    });
    if (by_account)
        flags.push_back({{"id", "accountProfiles"},
                         {"warn", false},
                         {"text",
                          "Some profiles are picked by the account you log in to: make sure this is the one "
                          "you play on"}});
    // `chosen` is null when no profile could be chosen. The other two flags don't depend on it and
    // are still reported.
    if (chosen && is_cloud(context, *chosen))
        flags.push_back(
            {{"id", "cloud"},
             {"warn", true},
             {"text",
              "This profile is synced to your RuneLite account. Changes made here aren't uploaded, and RuneLite "
              "replaces them with your account's copy whenever the two differ (after playing on another PC, "
              "say). Check again after starting RuneLite, or use Copy Dink setup, which goes through "
              "RuneLite."}});
    return flags;
}

nlohmann::json profile_json(const RuneliteContext& context, const ChosenProfile& chosen) {
    const auto& p = chosen.profile;
    return {{"by", std::string(choice_text(chosen.choice))},
            {"cloud", is_cloud(context, p)},
            {"file", settings_file_name(p)},
            {"id", p.id},
            {"name", p.name},
            {"sync", p.sync}};
}

}  // namespace

// The item's text changes with the stage reached: "Dink from the Plugin Hub" fails while the
// plugin isn't listed, and once it is, "Dink turned on" passes or fails by its switch. The user
// thus sees the next thing to do.
CheckItem hub_plugin_item(const Settings& settings, std::string_view hub_name, std::string_view name,
                          std::string_view plugin_key) {
    if (hub_listed(settings, hub_name)) return {fmt::format("{} turned on", name), plugin_on(settings, plugin_key)};
    return {fmt::format("{} from the Plugin Hub", name), false};
}

// A step added, removed or moved here needs the same change in kStepIds, which cant_tell_steps
// uses.
std::vector<CheckStep> check_steps(const Settings& s, std::uint16_t port) {
    return {
        dink_kills(s, port),
        dink_deaths(s, port),
        dink_filter(s),
        step_of("screenshots", {{"Screenshot turned on", plugin_on(s, "screenshotplugin")},
                                {"Screenshot deaths on", switch_on(s, "screenshot.playerDeath", false)},
                                {"Notify when taken off", !switch_on(s, "screenshot.notifyWhenTaken", true)}}),
        step_of("lootLogger", {hub_plugin_item(s, "loot-logger", "Loot Logger", "lootloggerplugin"),
                               {"Loot Tracker turned on", plugin_on(s, "loottrackerplugin")}}),
        step_of("combatLog", {hub_plugin_item(s, "combat-logger", "Rivira Voveze", "combatloggerplugin"),
                              {"Live logging (uploading) off", !switch_on(s, "combatlogger.allowLiveLogging", false)}}),
        step_of("tickButton",
                {{"Report Button turned on", plugin_on(s, "reportbuttonplugin")},
                 {"Display options: Game Ticks", runelite_props::get(s, "reportButton.time") == "GAME_TICKS"}}),
    };
}

// Each step carries the same reason as a plain note and has no items, as nothing was checked.
std::vector<CheckStep> cant_tell_steps(const std::string& text) {
    std::vector<CheckStep> steps;
    for (const char* id : kStepIds) steps.push_back({id, "cantTell", {}, {{text, false}}});
    return steps;
}

nlohmann::json steps_json(const std::vector<CheckStep>& steps) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& step : steps) {
        nlohmann::json items = nlohmann::json::array(), notes = nlohmann::json::array();
        for (const auto& item : step.items) items.push_back({{"ok", item.ok}, {"text", item.text}});
        for (const auto& note : step.notes) notes.push_back({{"text", note.text}, {"warn", note.warn}});
        out.push_back(
            {{"id", step.id}, {"items", std::move(items)}, {"notes", std::move(notes)}, {"status", step.status}});
    }
    return out;
}

fs::path backups_folder(const state::AppState& state) { return state.data_dir / "runelite-backups"; }

// Both the file name and the folder must match, because two RuneLite folders can hold settings
// files of the same name, and a record for one must not be offered for the other.
std::optional<runelite_setup::UndoRecord> latest_undo(const fs::path& backups, const fs::path& runelite_folder,
                                                      const Profile& profile) {
    auto journal = runelite_setup::read_undo_journal(backups);
    std::string file = settings_file_name(profile);
    // Walks the journal from its end, so of several matching records the last one in it is
    // returned.
    for (auto it = journal.records.rbegin(); it != journal.records.rend(); ++it)
        if (it->file == file && folders::same_path(it->dir, runelite_folder)) return *it;
    return std::nullopt;
}

// Builds the whole answer for the check page and reports failures inside it instead of returning
// them. "profile", "steps", "error", "plan" and "undo" are set on each way out, with null where
// there is nothing, so a reader of the answer can count on the keys. A running client is only
// reported and stops nothing.
nlohmann::json check_json(const state::AppState& state, const Machine& machine, std::optional<std::int64_t> asked) {
    const bool running = find_running_client(machine).has_value();
    const std::uint16_t port = state.startup_settings.port;
    auto context = load_context(state, machine, asked);
    auto chosen = chosen_profile(context, asked);
    nlohmann::json answer = {{"folder", folder_json(state, context.folder)},
                             {"port", port},
                             {"profiles", profile_rows(context.profiles)},
                             {"running", running},
                             {"flags", flags_json(context, chosen ? &chosen->profile : nullptr)}};
    if (!chosen) {
        answer.update({{"profile", nullptr},
                       {"steps", steps_json(cant_tell_steps(chosen.error().sentence))},
                       {"error", chosen.error().sentence},
                       {"plan", nullptr},
                       {"undo", nullptr}});
        return answer;
    }
    answer["profile"] = profile_json(context, *chosen);
    // Set before the settings are read, so an earlier change can still be offered for undoing when
    // the settings file can't be read.
    answer["undo"] = undo_json(latest_undo(backups_folder(state), context.folder.dir, chosen->profile));
    auto settings = read_profile_settings(context.folder.dir, chosen->profile);
    if (!settings) {
        answer.update(
            {{"steps", steps_json(cant_tell_steps(settings.error()))}, {"error", settings.error()}, {"plan", nullptr}});
        return answer;
    }
    // The seed is made from the folder and the file name, just as in plan_json, so both hand
    // make_plan the same seed for the same profile. The plan here uses the default options.
    auto seed = plan_seed(context.folder.dir, settings_file_name(chosen->profile));
    answer.update({{"steps", steps_json(check_steps(settings->entries, port))},
                   {"error", nullptr},
                   {"plan", make_plan(settings->entries, {}, port, seed).to_value()}});
    return answer;
}

// Loads everything anew instead of building on an earlier check, so the plan follows the settings
// as they are now. A refusal from choosing the profile is passed on with its own status;
// unreadable settings become a 409.
std::expected<nlohmann::json, Refusal> plan_json(const state::AppState& state, const Machine& machine,
                                                 std::optional<std::int64_t> asked, const FixOptions& options) {
    auto context = load_context(state, machine, asked);
    auto chosen = chosen_profile(context, asked);
    if (!chosen) return std::unexpected(chosen.error());
    auto settings = read_profile_settings(context.folder.dir, chosen->profile);
    if (!settings) return std::unexpected(Refusal{409, settings.error()});
    auto seed = plan_seed(context.folder.dir, settings_file_name(chosen->profile));
    return make_plan(settings->entries, options, state.startup_settings.port, seed).to_value();
}

// The steps alone, for the profile picked when none is asked for. It has no failure of its own: a
// missing profile or unreadable settings come back as "cantTell" steps with the reason as their
// note.
std::vector<CheckStep> current_steps(const state::AppState& state, const Machine& machine) {
    auto context = load_context(state, machine, std::nullopt);
    auto chosen = chosen_profile(context, std::nullopt);
    if (!chosen) return cant_tell_steps(chosen.error().sentence);
    auto settings = read_profile_settings(context.folder.dir, chosen->profile);
    if (!settings) return cant_tell_steps(settings.error());
    return check_steps(settings->entries, state.startup_settings.port);
}

}  // namespace tickreel::runelite
