// The desktop's entry files that point at this program: the start-at-login entry and the handler of
// tickreel: links, in the XDG folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::platform {

// An Exec value running `program`, then `rest` (field codes and arguments, put as given): the path
// quoted and escaped only when it holds a character desktop entries reserve, "%" doubled.
// None for a path with a control character, which no Exec line can carry.
std::optional<std::string> desktop_exec(const std::filesystem::path& program, std::string_view rest);

// The value of `key` in the [Desktop Entry] group of a file; none when the file or key is missing.
std::optional<std::string> desktop_entry_value(const std::filesystem::path& file, std::string_view key);

// $XDG_CONFIG_HOME/autostart/tickreel.desktop.
std::optional<std::filesystem::path> autostart_entry_path();

// The start-at-login entry, which starts `program` with "--minimized".
class StartAtLogin {
public:
    StartAtLogin(std::filesystem::path entry, std::filesystem::path program);
    // On when the entry is there and isn't hidden.
    Result<bool> is_enabled() const;
    // Writes the entry for the program (on) or removes it (off).
    Status set_enabled(bool on) const;

private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// $XDG_DATA_HOME/applications/tickreel-link.desktop.
std::optional<std::filesystem::path> link_handler_path();

// Whether the desktop's default handler of tickreel: links is `handler` and its Exec is `exec` exactly.
Result<bool> link_handler_registered(const std::filesystem::path& handler, std::string_view exec);

// Writes `handler` with `exec` and makes it the default for tickreel: links (xdg-mime).
Status register_link_handler(const std::filesystem::path& handler, std::string_view exec);

}  // namespace tickreel::platform
