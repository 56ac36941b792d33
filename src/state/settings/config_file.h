// config.json in the data folder: read, migrated and repaired at start, and saved key by key.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "state/settings/config.h"

namespace tickreel::state {

using LogFn = std::function<void(std::string_view)>;

// The start's settings from data folder/config.json, clamped and with TICKREEL_WINDOW applied:
// - a valid file: the old 20-minute buffer default raised, a "Save last" hotkey that clashes with
//   another one replaced, and the file rewritten in the writer's form (unclamped);
// - no file: the defaults with recording switched off, also written as the new file;
// - a file that can't be read or parsed: the defaults with setupDone unset; the file is left alone, and
//   `tell` is given a sentence that says so, for the status (when its "port" can't be read either, the
//   server moves to the default port, where Dink's posts may not come, which it says too).
// Nothing here fails; what the user should know goes to `log`.
Config load_config(const std::filesystem::path& data_dir, const LogFn& log, const LogFn& tell = {});

// Whether config.json reads as settings again, or is gone (deleted by a player who wants the defaults): the
// trouble told at start is then mended.
bool settings_file_sound(const std::filesystem::path& config_path);

// The text replacements tried, in order, when the "Save last" hotkey clashes with another hotkey.
// (Ctrl+Alt+F-keys switch consoles on Linux, so the last resort is a Ctrl+Shift one.)
inline constexpr std::array<std::string_view, 2> CLIP_HOTKEY_REPLACEMENTS{"Ctrl+Alt+Shift+S", "Ctrl+Shift+F11"};

// Writes config.json from the `keys` of `record` and every other key as the file holds it, so a
// value edited by hand while the program ran survives. With no file yet, the NEW_FILE_KEYS of
// `record` and the defaults for the rest are written. Fails with a sentence for the user and then
// leaves the file as it was. Callers hold the settings write lock across the call.
Status save_settings(const std::filesystem::path& config_path, const Config& record,
                     std::span<const std::string_view> keys);

}  // namespace tickreel::state
