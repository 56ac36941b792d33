// The settings record: 51 settings with their JSON keys, defaults and ranges, kept in config.json.
// Every key is declared once, in the field table of config.cpp, which drives the defaults, the
// clamps, the readers of config.json and of the viewer's objects, and the writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::state {

// What closing the viewer window does.
enum class CloseAction { Ask, Tray, Quit };
// When a downloaded update is installed.
enum class InstallUpdates { OnQuit, Ask };
// Whether crash reports are sent.
enum class CrashReports { Ask, Always, Never };
// The recorded video format.
enum class VideoFormat { H264, Av1 };

// The JSON word of each choice ("ask", "onQuit", "h264", ...).
std::string_view to_word(CloseAction value);
std::string_view to_word(InstallUpdates value);
std::string_view to_word(CrashReports value);
std::string_view to_word(VideoFormat value);

// The word as a JSON string value.
nlohmann::json to_value(CloseAction value);
nlohmann::json to_value(InstallUpdates value);
nlohmann::json to_value(CrashReports value);
nlohmann::json to_value(VideoFormat value);

// Exact word to choice (letter case counts); none for any other text.
std::optional<CloseAction> close_action_from_word(std::string_view word);
std::optional<InstallUpdates> install_updates_from_word(std::string_view word);
std::optional<CrashReports> crash_reports_from_word(std::string_view word);
std::optional<VideoFormat> video_format_from_word(std::string_view word);

// A close action typed by a person: trimmed, ASCII letters in any case ("ask", "tray", "quit").
std::optional<CloseAction> parse_close_action(std::string_view text);

struct Config {
    bool recording_enabled = true;
    std::uint32_t buffer_minutes = 60;
    double buffer_max_gb = 0.0;
    bool smart_buffer = true;
    bool protect_encounters = true;
    std::uint32_t encounter_max_minutes = 180;
    bool auto_keep_bosses = true;
    bool auto_keep_deaths = true;
    double kept_max_gb = 20.0;
    bool record_audio = true;
    bool record_discord = false;
    bool record_mic = false;
    std::uint32_t game_level = 100;
    std::uint32_t discord_level = 100;
    std::uint32_t mic_level = 100;
    std::optional<std::string> mic_device;  // unset: the system default microphone
    std::uint32_t fps = 30;
    std::uint16_t port = 37717;
    std::string encoder = "auto";
    VideoFormat video_format = VideoFormat::H264;
    std::optional<std::filesystem::path> ffmpeg_path;
    std::uint32_t max_width = 3840;  // 0: no limit
    std::string hotkey = "Ctrl+Alt+R";
    std::string bookmark_hotkey = "Ctrl+Alt+B";
    std::string clip_hotkey = "Ctrl+Alt+S";
    std::uint32_t clip_seconds = 30;
    bool highlight_pets = true;
    bool highlight_pbs = true;
    bool highlight_drops = false;
    std::uint64_t highlight_drop_value = 1'000'000;
    bool highlight_collection_log = false;
    std::optional<std::filesystem::path> clips_dir;
    std::optional<std::filesystem::path> recordings_dir;
    std::string window_title = "RuneLite";
    std::string window_class;  // empty: any class (Java's "SunAwtFrame" never shows on X11)
    bool read_runelite_files = true;
    std::optional<std::filesystem::path> runelite_dir;
    bool auto_update_check = true;
    InstallUpdates install_updates = InstallUpdates::OnQuit;
    bool item_pictures = true;
    CloseAction close_action = CloseAction::Ask;
    std::optional<std::string> skipped_version;
    bool asked_autostart = false;
    std::optional<bool> setup_done = false;  // unset: not known
    CrashReports crash_reports = CrashReports::Ask;
    bool share_enabled = true;
    std::optional<std::string> install_id;
    std::optional<std::string> announced_version;
    std::optional<std::string> banner_hidden_version;
    std::optional<std::string> pending_update;
    std::optional<std::string> pending_update_tried;

    bool operator==(const Config&) const = default;

    // The record with every default.
    static Config defaults() { return Config{}; }
    // A deep copy (the record owns all its texts and paths).
    Config clone() const { return *this; }

    // Puts every ranged key into its range. Cannot fail.
    void clamp();

    // config.json's text to a record: strict JSON, duplicate keys refused, no clamping.
    // Errors end with " at line L column C".
    static Result<Config> parse(std::string_view text);
    // The config.json text: members in declared order, two-space indent, no final line feed.
    Result<std::string> write_pretty() const;

    // The whole record as a JSON object (45 members always, six optional ones when set).
    Result<nlohmann::json> to_value() const;
    // A settings object read back into a record; keys not named take their defaults. No clamping.
    static Result<Config> from_value(const nlohmann::json& value);

    // The key's position in declared order (0..50), or none. Exact, case-sensitive.
    static std::optional<std::size_t> field_from_str(std::string_view key);
};

inline constexpr std::size_t CONFIG_KEY_COUNT = 51;

// Every settings key in declared order.
std::span<const std::string_view> config_keys();

// The 33 keys the viewer shows and edits, in the field table's order.
extern const std::array<std::string_view, 33> VIEWER_KEYS;
// The 45 keys a save takes from the caller's record when config.json doesn't exist yet.
extern const std::array<std::string_view, 45> NEW_FILE_KEYS;

// Clamps the record, then applies TICKREEL_WINDOW (when set, non-empty and valid UTF-8): the title
// becomes its value and the class empty. An empty value counts as unset: it would match any window.
Config apply_window_override(Config record);

// Lenient per-key readers on an already parsed JSON value; they never refuse.
// A text trimmed of Unicode white space with 1..`largest` scalar values, else none.
std::optional<std::string> text_within(const nlohmann::json& value, std::size_t largest);
std::optional<std::string> read_plain_text512_value(const nlohmann::json& value);
std::optional<std::string> read_text64_value(const nlohmann::json& value);
std::optional<std::string> read_text80_value(const nlohmann::json& value);
CrashReports read_crash_reports_value(const nlohmann::json& value);
InstallUpdates read_install_updates_value(const nlohmann::json& value);
VideoFormat read_video_format_value(const nlohmann::json& value);
CloseAction read_close_action_value(const nlohmann::json& value);

}  // namespace tickreel::state
