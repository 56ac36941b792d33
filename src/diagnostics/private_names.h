// The names redaction hides that it can't recognise by their shape: the user's names, the home folder, the
// machine's name and the player's game characters; and the finders that spot character names in text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::diagnostics {

struct PrivateNames {
    std::vector<std::string> character_names;  // cleaned: longest first
    std::vector<std::string> user_names;       // $USER (else the password database's), then the home's last part
    std::optional<std::string> profile_dir;    // the home folder without trailing slashes
    std::optional<std::string> pc_name;        // the host name's first label
};

// What the system tells about the user and the machine.
struct PrivateFacts {
    std::optional<std::string> user;  // $USER, else the password database's name
    std::optional<std::string> home;  // $HOME
    std::optional<std::string> host;  // the host name
    std::string os_id;                // os-release's ID: a host named after the system names nobody
};
PrivateFacts current_private_facts();

PrivateNames collect_private_names(const PrivateFacts& facts, std::vector<std::string> further = {});
// With the facts of this machine, as the start collects them once for the panic hook.
PrivateNames collect_private_names(std::vector<std::string> further = {});

// A character name (1 to 12 of A-Z, a-z, 0-9, space, hyphen, underscore) starting at `at`.
std::optional<std::string> name_after(std::string_view text, std::size_t at);
// The names after every case-insensitive occurrence of `key`.
std::vector<std::string> values_after(std::string_view text, std::string_view key);
// The character names a text shows: in folder paths, Dink keys, JSON player keys and window titles.
std::vector<std::string> find_character_names(std::string_view text);
// Trimmed, excluded words and repeats (in Unicode lowercase) dropped, longest first.
std::vector<std::string> clean_names(const std::vector<std::string>& names);

// Where the program has seen the player's characters.
struct NameSources {
    std::optional<std::string> window_title;  // the RuneLite window's title
    std::vector<std::string> event_names;     // events' "player", and "killer" of pvp deaths
    std::optional<std::filesystem::path> runelite_dir;
};
// The names of the character folders under RuneLite's screenshot, loot and combat-log folders.
std::vector<std::string> character_folder_names(const std::filesystem::path& runelite_dir);
// The record for one report: the facts of this machine and every character name the sources show.
PrivateNames gather_private_names(const NameSources& sources);

}  // namespace tickreel::diagnostics
