// Where RuneLite keeps its files, how that was found, and the plug-in data folders inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/procfs.h"
#include "state/app_state.h"

namespace tickreel::runelite {

enum class RuneliteDirSource : std::uint8_t {
    Setting,
    RunningClient,
    LastClient,
    Launcher,
    VmArgs,
    JavaOptions,
    Default
};

// "setting", "runningClient", ...; the JSON text used in answers.
std::string_view source_text(RuneliteDirSource source);
// "Setting", "RunningClient", ...; the name in log lines.
std::string_view source_name(RuneliteDirSource source);

struct FolderFinding {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> others;
    std::optional<std::string> settingProblem;
    bool valid = false;
    RuneliteDirSource via = RuneliteDirSource::Default;
};

struct PluginFolders {
    std::filesystem::path runelite;
    std::filesystem::path lootLogger;
    std::filesystem::path combatLog;
    std::uint64_t changes = 0;
};

// How the game window is recognised: the `windowTitle` and `windowClass` settings.
struct WindowSettings {
    std::string title;
    std::string wm_class;
};
WindowSettings window_settings(const state::AppState& state);

// What the search reads from the machine; tests replace it.
struct FolderProbes {
    std::optional<std::filesystem::path> home;
    std::optional<std::vector<std::string>> running_client_args;
    std::optional<std::string> java_options;       // _JAVA_OPTIONS
    std::optional<std::string> java_tool_options;  // JAVA_TOOL_OPTIONS
    std::optional<std::string> vm_args;            // RUNELITE_VMARGS
    struct Launcher {
        std::vector<std::string> jvmArguments;
        std::optional<std::filesystem::path> folder;
        bool reflect = false;
    } launcher;

    static FolderProbes from_machine(const WindowSettings& window,
                                     const std::filesystem::path& proc_root = platform::kProcRoot);
};

FolderFinding find_folder(const std::optional<std::filesystem::path>& runelite_dir_setting, const FolderProbes& probes);
FolderFinding find_folder(const state::AppState& state, const std::filesystem::path& proc_root = platform::kProcRoot);
FolderFinding refresh_folders(const state::AppState& state,
                              const std::filesystem::path& proc_root = platform::kProcRoot);
PluginFolders plugin_folders(const state::AppState& state);
// The folders last found and a counter that goes up whenever they change. The program keeps one
// (program_folders), which the free functions below use; a test makes its own.
class FolderStore {
public:
    // Stores a finding as a refresh does; the search itself is the caller's. Returns whether the folders changed.
    bool store(const FolderFinding& finding);
    // None before the first finding.
    std::optional<PluginFolders> plugin_folders() const;
    // null before the first finding, else {"dir", "valid", "via"}.
    nlohmann::json status_json() const;
    std::uint64_t changes() const { return changes_.load(); }

private:
    struct Stored {
        FolderFinding finding;
        std::filesystem::path runelite, loot, combat;
    };
    mutable std::mutex lock_;
    std::optional<Stored> stored_;
    std::atomic<std::uint64_t> changes_{0};
};

FolderStore& program_folders();

bool store_finding(const FolderFinding& finding);  // program_folders().store
nlohmann::json folder_status_json();               // program_folders().status_json
std::uint64_t folder_changes();                    // program_folders().changes

bool has_profiles_file(const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_dot_runelite(const std::optional<std::string>& text);
std::filesystem::path plugin_data_folder(const std::filesystem::path& dir, const char* old_name, const char* new_name);
bool client_log_newer(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tickreel::runelite
