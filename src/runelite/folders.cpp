/*
 * Finds RuneLite's folder and keeps the result for the rest of the program. FolderProbes collects
 * what the machine tells, and find_folder tries in turn the player's setting, the running client,
 * the last client seen, and then the candidates from environment, launcher and home.
 * refresh_folders puts the finding in the one FolderStore, which also works out the loot and
 * combat log folders and counts changes. Both the store and the remembered client folder are
 * guarded by a mutex.
 */
#include "runelite/folders.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "platform/xdg.h"
#include "runelite/probes.h"
#include "state/app_state.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

namespace {


std::mutex last_client_lock;
// Set when a running client's folder is found, so that the search still prefers that folder after
// the client closes. It lasts as long as the process and is guarded by last_client_lock.
std::optional<fs::path> last_client_folder;

struct Candidate {
    fs::path dir;
    RuneliteDirSource via;
};

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<std::string> user_home_of(const std::optional<std::string>& option_text) {
    if (!option_text) return std::nullopt;
    return user_home_option(split_command_line(*option_text));
}

// The environment and launcher candidate: only the first source that gives a path counts.
std::optional<Candidate> environment_candidate(const FolderProbes& probes) {
    // A relative path gives no result here, so the next source gets its turn. An absolute one ends
    // the search even if the folder has no profiles file; usable_candidates then drops it without
    // asking the later sources.
    if (auto p = find_dot_runelite(user_home_of(probes.java_options)))
        return Candidate{*p, RuneliteDirSource::JavaOptions};
    // With reflect set, both the VM arguments and the launcher's own arguments are passed over.
    if (!probes.launcher.reflect) {
        if (auto p = find_dot_runelite(user_home_of(probes.vm_args))) return Candidate{*p, RuneliteDirSource::VmArgs};
        if (auto text = user_home_option(probes.launcher.jvmArguments)) {
            // Unlike the other sources, the launcher may give a relative home, which is taken from
            // the launcher's folder: "data" with /opt/rl becomes /opt/rl/data/.runelite. If that
            // folder isn't known, JAVA_TOOL_OPTIONS is tried next.
            fs::path home(*text);
            if (home.is_absolute()) return Candidate{home / ".runelite", RuneliteDirSource::Launcher};
            if (probes.launcher.folder)
                return Candidate{*probes.launcher.folder / home / ".runelite", RuneliteDirSource::Launcher};
        }
    }
    if (auto p = find_dot_runelite(user_home_of(probes.java_tool_options)))
        return Candidate{*p, RuneliteDirSource::JavaOptions};
    return std::nullopt;
}

// The running client's user home follows Java's precedence: _JAVA_OPTIONS, its own arguments, JAVA_TOOL_OPTIONS.
std::optional<fs::path> running_client_candidate(const FolderProbes& probes) {
    if (!probes.running_client_args) return std::nullopt;
    std::optional<std::string> text = user_home_of(probes.java_options);
    if (!text) text = user_home_option(*probes.running_client_args);
    if (!text) text = user_home_of(probes.java_tool_options);
    // The first option that is present decides. If its path is relative there is no candidate at
    // all, and neither the later options nor the home folder are tried.
    if (text) {
        fs::path p(*text);
        if (!p.is_absolute()) return std::nullopt;
        return p / ".runelite";
    }
    if (!probes.home) return std::nullopt;
    return *probes.home / ".runelite";
}

// Gathers the candidates in order of preference, drops those without a profiles file and puts the
// most recently used first. The second home path is where a Flatpak keeps its data.
std::vector<Candidate> usable_candidates(const FolderProbes& probes) {
    std::vector<Candidate> list;
    if (auto env = environment_candidate(probes)) list.push_back(*env);
    if (probes.home) {
        list.push_back({*probes.home / ".runelite", RuneliteDirSource::Default});
        list.push_back({*probes.home / ".var/app/net.runelite.RuneLite/.runelite", RuneliteDirSource::Default});
    }
    std::vector<Candidate> passed;
    for (const auto& c : list) {
        if (!has_profiles_file(c.dir)) continue;
        // Of two candidates for the same folder the earlier one stays, so a folder named by the
        // environment keeps that source even when it is also the default one.
        bool seen = std::any_of(passed.begin(), passed.end(),
                                [&](const Candidate& p) { return folders::same_path(p.dir, c.dir); });
        if (!seen) passed.push_back(c);
    }
    // A stable sort keeps the order of preference between candidates when neither log is newer,
    // for example when neither has one.
    std::stable_sort(passed.begin(), passed.end(),
                     [](const Candidate& a, const Candidate& b) { return client_log_newer(a.dir, b.dir); });
    return passed;
}

}  // namespace

std::string_view source_text(RuneliteDirSource source) {
    // Indexed by the enum's value, so the order must match RuneliteDirSource here and in
    // source_name. The modulo keeps the index inside the array.
    static constexpr std::array<std::string_view, 7> kTexts = {"setting", "runningClient", "lastClient", "launcher",
                                                               "vmArgs",  "javaOptions",   "default"};
    return kTexts[static_cast<std::size_t>(source) % kTexts.size()];
}

std::string_view source_name(RuneliteDirSource source) {
    static constexpr std::array<std::string_view, 7> kNames = {"Setting", "RunningClient", "LastClient", "Launcher",
                                                               "VmArgs",  "JavaOptions",   "Default"};
    return kNames[static_cast<std::size_t>(source) % kNames.size()];
}

WindowSettings window_settings(const state::AppState& state) {
    auto settings = state::read_settings(state);
    return {std::move(settings.window_title), std::move(settings.window_class)};
}

FolderProbes FolderProbes::from_machine(const WindowSettings& window, const fs::path& proc_root) {
    FolderProbes probes;
    probes.home = platform::home_folder();
    // The namespace is spelled out because the member with the same name would hide the function
    // inside this class.
    probes.running_client_args = runelite::running_client_args(window.title, window.wm_class, proc_root);
    probes.java_options = env_text(platform::EnvVar::java_options);
    probes.java_tool_options = env_text(platform::EnvVar::java_tool_options);
    probes.vm_args = env_text(platform::EnvVar::runelite_vm_args);
    auto launcher = read_launcher();
    probes.launcher = {launcher.jvmArguments, launcher.folder, launcher.reflect};
    return probes;
}

bool has_profiles_file(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "profiles2" / "profiles.json", ec);
}

// Builds the path without checking that it exists, and gives none for a relative home.
std::optional<fs::path> find_dot_runelite(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    fs::path p(*text);
    if (!p.is_absolute()) return std::nullopt;
    return p / ".runelite";
}

// The old place wins when it exists and also when neither does; the new one is used only if it
// alone exists. For loot that means dir/loots comes before dir/plugin-data/loot-logger.
fs::path plugin_data_folder(const fs::path& dir, const char* old_name, const char* new_name) {
    fs::path old_place = dir / old_name;
    fs::path new_place = dir / "plugin-data" / new_name;
    if (is_folder(old_place) || !is_folder(new_place)) return old_place;
    return new_place;
}

// A folder without a readable log is never newer, and one with a log is newer than one without.
// Equal times give false both ways, as the sort's comparison requires.
bool client_log_newer(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    auto ta = fs::last_write_time(a / "logs" / "client.log", ea);
    if (ea) return false;
    auto tb = fs::last_write_time(b / "logs" / "client.log", eb);
    return eb || tb < ta;
}

FolderFinding find_folder(const std::optional<fs::path>& setting, const FolderProbes& probes) {
    std::optional<fs::path> last_client;
    {
        // Copied in a scope of its own, so the lock is free again before the file checks and
        // before the running client branch takes it; std::mutex can't be locked twice by the same
        // thread.
        std::lock_guard lock(last_client_lock);
        last_client = last_client_folder;
    }
    FolderFinding finding;
    if (setting) {
        // A chosen folder that exists ends the search even without a profiles file; valid then
        // tells the caller that it isn't usable yet.
        if (is_folder(*setting)) {
            finding.dir = *setting;
            finding.via = RuneliteDirSource::Setting;
            finding.valid = has_profiles_file(*setting);
            return finding;
        }
        // The search goes on after this, and the sentence stays in the finding if another folder
        // turns up.
        finding.settingProblem = fmt::format("{} isn't there", setting->string());
    }
    if (auto client = running_client_candidate(probes); client && has_profiles_file(*client)) {
        finding.dir = *client;
        finding.via = RuneliteDirSource::RunningClient;
        finding.valid = true;
        std::lock_guard lock(last_client_lock);
        last_client_folder = *client;
        return finding;
    }
    if (last_client && has_profiles_file(*last_client)) {
        finding.dir = *last_client;
        finding.via = RuneliteDirSource::LastClient;
        finding.valid = true;
        return finding;
    }
    auto passed = usable_candidates(probes);
    if (!passed.empty()) {
        finding.dir = passed.front().dir;
        finding.via = passed.front().via;
        finding.valid = has_profiles_file(finding.dir);
        for (std::size_t i = 1; i < passed.size(); ++i) finding.others.push_back(passed[i].dir);
        return finding;
    }
    // Nothing usable was found, so the finding names the set folder, or else the default one, as
    // not valid. The sentence about the setting is dropped here. Without a home folder the default
    // becomes /.runelite.
    finding.settingProblem.reset();
    finding.valid = false;
    if (setting) {
        finding.dir = *setting;
        finding.via = RuneliteDirSource::Setting;
    } else {
        finding.dir = (probes.home ? *probes.home : fs::path("/")) / ".runelite";
        finding.via = RuneliteDirSource::Default;
    }
    return finding;
}

FolderFinding find_folder(const state::AppState& state, const fs::path& proc_root) {
    return find_folder(state::read_settings(state).runelite_dir,
                       FolderProbes::from_machine(window_settings(state), proc_root));
}

bool FolderStore::store(const FolderFinding& finding) {
    // The plugin folders are looked up again at each store, so loot or combat logs that move count
    // as a change even if RuneLite's folder stays the same.
    Stored next{finding, finding.dir, plugin_data_folder(finding.dir, "loots", "loot-logger"),
                plugin_data_folder(finding.dir, "combat_log", "combat-logger")};
    std::lock_guard lock(lock_);
    // The first finding isn't a change, as there is nothing to compare it with. A new source or
    // validity alone doesn't count either, but the finding is still replaced below.
    bool changed = stored_ && (stored_->runelite != next.runelite || stored_->loot != next.loot ||
                               stored_->combat != next.combat);
    if (changed) {
        state::write_log_line(
            fmt::format("RuneLite's folder is now {} (found via {})", finding.dir.string(), source_name(finding.via)));
        changes_.fetch_add(1);
    }
    stored_ = std::move(next);
    return changed;
}

std::optional<PluginFolders> FolderStore::plugin_folders() const {
    std::lock_guard lock(lock_);
    if (!stored_) return std::nullopt;
    // The count is read under the lock that store holds while raising it, so it belongs to the
    // paths returned with it.
    return PluginFolders{stored_->runelite, stored_->loot, stored_->combat, changes_.load()};
}

nlohmann::json FolderStore::status_json() const {
    std::lock_guard lock(lock_);
    // Null until a first finding has been stored.
    if (!stored_) return nullptr;
    nlohmann::json status = nlohmann::json::object();
    status["dir"] = stored_->finding.dir.string();
    status["valid"] = stored_->finding.valid;
    status["via"] = std::string(source_text(stored_->finding.via));
    return status;
}

FolderStore& program_folders() {
    // One store for the whole process, created on first use; C++ makes that safe when several
    // threads call at once.
    static FolderStore store;
    return store;
}

bool store_finding(const FolderFinding& finding) { return program_folders().store(finding); }

FolderFinding refresh_folders(const state::AppState& state, const fs::path& proc_root) {
    auto finding = find_folder(state, proc_root);
    store_finding(finding);
    return finding;
}

// When nothing is stored yet, refresh_folders stores a finding, even one that isn't valid, and the
// next pass returns it.
PluginFolders plugin_folders(const state::AppState& state) {
    for (;;) {
        if (auto known = program_folders().plugin_folders()) return *known;
        refresh_folders(state);
    }
}

nlohmann::json folder_status_json() { return program_folders().status_json(); }

std::uint64_t folder_changes() { return program_folders().changes(); }

}  // namespace tickreel::runelite
