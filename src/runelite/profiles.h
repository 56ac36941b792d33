// RuneLite's profiles and running clients: which profile RuneLite plays on, that profile's settings,
// and whether RuneLite runs now (nothing may be written while it does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <expected>

#include "base/error.h"
#include "base/refusal.h"
#include "platform/procfs.h"
#include "runelite/folders.h"
#include "runelite/probes.h"
#include "runelite/props.h"
#include "state/app_state.h"

namespace tickreel::runelite {

// Where the set-up looks for running RuneLite clients.
struct Machine {
    std::filesystem::path proc_root = platform::kProcRoot;
    // The X display on which a window titled "RuneLite" also counts as a running client; empty: none.
    std::string display;
};

struct Profile {
    std::string name;
    std::vector<std::string> defaultForRsProfiles;
    std::int64_t id = 0;
    bool sync = false;
    bool active = false;
};

enum class ProfileChoice { Asked, Option, LastUsed, Active, First };
// "you", "option", "lastUsed", "active", "first".
std::string_view choice_text(ProfileChoice choice);

struct ChosenProfile {
    Profile profile;
    ProfileChoice choice = ProfileChoice::First;
};

struct RuneliteContext {
    FolderFinding folder;
    std::vector<Profile> profiles;
    LauncherSettings launcher;
    std::vector<std::string> envArgs;
    std::optional<std::vector<std::string>> clientArgs;
    std::variant<ChosenProfile, std::string> chosen;  // or why none could be chosen
};

struct LastUsed {
    std::string name;
    std::int64_t id = 0;
};

RuneliteContext load_context(const state::AppState& state, const Machine& machine, std::optional<std::int64_t> asked);
std::expected<ChosenProfile, Refusal> chosen_profile(const RuneliteContext& context, std::optional<std::int64_t> asked);

std::variant<ChosenProfile, std::string> choose_profile(const std::vector<Profile>& profiles,
                                                        std::optional<std::int64_t> asked,
                                                        const std::optional<std::string>& option,
                                                        const std::optional<LastUsed>& last);
std::optional<std::string> profile_option(const std::vector<std::string>& arguments);
std::optional<LastUsed> last_used_profile(const std::filesystem::path& runelite_folder);
// profiles2/profiles.json's profiles, or the failure's text.
std::expected<std::vector<Profile>, std::string> parse_profiles(std::string_view text);

// "{name}-{id}.properties".
std::string settings_file_name(const Profile& profile);
// No path separator, no ".." and none of the characters a file name can't safely hold.
bool profile_name_ok(std::string_view name);
// The profile's settings file; none when its name can't be part of a path.
std::optional<std::filesystem::path> settings_file(const std::filesystem::path& runelite_folder,
                                                   const Profile& profile);
// RuneLite's settings files are a few hundred KB at most: one larger isn't read, since parsing it would cost
// seconds and many times its size in memory.
inline constexpr std::size_t kMostSettingsFileBytes = std::size_t{8} << 20;
// The sentence for a settings file that is there but can't be read, with the system's words (or "the file
// is too large").
inline constexpr const char* kCantReadSettings = "Can't read RuneLite's settings file: {}";

// The settings as RuneLite wrote them, invalid UTF-8 replaced; or the sentence saying why not.
std::expected<runelite_props::PropsFile, std::string> read_profile_settings(
    const std::filesystem::path& runelite_folder, const Profile& profile);

// What runs that is RuneLite: the process's name, or "a RuneLite window"; none when nothing is.
std::optional<std::string> find_running_client(const Machine& machine);
bool looks_like_runelite(std::string_view name, const std::optional<std::string>& image_path,
                         const std::optional<std::string>& command_line);

// {active, id, name, sync} of each profile whose name doesn't begin with "$".
nlohmann::json profile_rows(const std::vector<Profile>& profiles);

}  // namespace tickreel::runelite
