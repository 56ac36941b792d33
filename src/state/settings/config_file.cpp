#include "state/settings/config_file.h"

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/text.h"
#include "state/core/helpers.h"
#include "state/settings/shortcut.h"

namespace tickreel::state {

namespace {

std::string failure_description(const Error& error) {
    return error.causes.empty() ? error.message : error.causes.back();
}

// Errors are ignored: the settings in memory are what counts for this run. A file that holds the
// writer's text already is left as it is; rewriting it would only hold up the start with a sync.
void write_config(const std::filesystem::path& path, const Config& record) {
    auto text = record.write_pretty();
    if (!text) return;
    if (auto current = fsutil::read_file(path, text->size() + 1); current && *current == *text) return;
    (void)fsutil::write_atomic(path, *text, fsutil::kPrivateFile);
}

// Older versions defaulted to a 20-minute buffer; a file written since names "protectEncounters".
void raise_old_buffer_default(Config& record, std::string_view text, const LogFn& log) {
    if (record.buffer_minutes != 20 || text.find("\"protectEncounters\"") != std::string_view::npos) return;
    record.buffer_minutes = Config::defaults().buffer_minutes;
    log(fmt::format("Raised the buffer from the old 20-minute default to {} minutes", record.buffer_minutes));
}

void repair_clip_hotkey(Config& record, const LogFn& log) {
    const auto clip = parse_shortcut(text::trim(record.clip_hotkey));
    const auto open = parse_shortcut(text::trim(record.hotkey));
    const auto mark = parse_shortcut(text::trim(record.bookmark_hotkey));
    const auto clashes = [&](const std::optional<Shortcut>& s) { return s && (s == open || s == mark); };
    if (!clashes(clip)) return;
    for (std::string_view replacement : CLIP_HOTKEY_REPLACEMENTS) {
        if (clashes(parse_shortcut(replacement))) continue;
        log(fmt::format("The \"Save last\" hotkey {} is another hotkey of the app's already; it's {} now",
                        record.clip_hotkey, replacement));
        record.clip_hotkey = std::string(replacement);
        return;
    }
}

// The port a broken file names, when its "port" member still reads as one: Dink's webhook URLs name it,
// and a server on the default port would leave them unanswered.
std::optional<std::uint16_t> port_in_broken_text(std::string_view text) {
    constexpr std::string_view kKey = "\"port\"";
    const std::size_t key = text.find(kKey);
    if (key == std::string_view::npos || text.find(kKey, key + 1) != std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(key + kKey.size());
    auto skip_blanks = [&] { rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t\r\n"))); };
    skip_blanks();
    if (!rest.starts_with(':')) return std::nullopt;
    rest.remove_prefix(1);
    skip_blanks();
    const std::size_t digits = std::min(rest.size(), rest.find_first_not_of("0123456789"));
    if (digits == 0 || digits > 5 || (digits < rest.size() && rest[digits] == '.')) return std::nullopt;
    const unsigned long port = std::stoul(std::string(rest.substr(0, digits)));
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// The sentence for a settings file that can't be used: every setting is the default, and where its port
// couldn't be had either, Dink's posts go to a port the app doesn't listen on.
std::string unusable_file_sentence(std::string_view why, std::optional<std::uint16_t> port) {
    const std::string on_port =
        port ? fmt::format(" (only its port {} is used)", *port)
             : fmt::format(", and the app listens on port {}, where Dink's webhook URLs may not point",
                           Config::defaults().port);
    return fmt::format("config.json {}, so the app runs on its default settings, the recordings folder included{}. "
                       "Fix or delete config.json, then restart the app.",
                       why, on_port);
}

Config settle_read_file(const std::filesystem::path& path, std::string_view text, const LogFn& log,
                        const LogFn& tell) {
    auto parsed = Config::parse(text);
    if (!parsed) {
        log(fmt::format("config.json is invalid ({}); using defaults", parsed.error().message));
        Config defaults;
        defaults.setup_done.reset();
        auto port = port_in_broken_text(text);
        if (port && *port != defaults.port) {
            defaults.port = *port;
            log(fmt::format("Using port {} from config.json all the same", *port));
        }
        if (tell) tell(unusable_file_sentence(fmt::format("is invalid ({})", parsed.error().message), port));
        return defaults;
    }
    raise_old_buffer_default(*parsed, text, log);
    repair_clip_hotkey(*parsed, log);
    write_config(path, *parsed);
    return std::move(*parsed);
}

Config settle(const std::filesystem::path& path, const LogFn& log, const LogFn& tell) {
    auto text = read_text_file(path);
    if (text) return settle_read_file(path, *text, log, tell);
    Config defaults;
    if (text.error().kind == TextFileError::Kind::not_found) {
        // A fresh install records nothing until the setup guide or the user switches recording on.
        defaults.recording_enabled = false;
        write_config(path, defaults);
        return defaults;
    }
    log(fmt::format("Can't read config.json ({}); using defaults", text.error().message));
    if (tell) tell(unusable_file_sentence(fmt::format("can't be read ({})", text.error().message), std::nullopt));
    defaults.setup_done.reset();
    return defaults;
}

// The base record of a save and the keys it takes from the caller's record.
struct SaveBase {
    Config record;
    std::span<const std::string_view> keys;
};

Result<SaveBase> save_base(const std::filesystem::path& path, std::span<const std::string_view> keys) {
    auto text = read_text_file(path);
    if (!text) {
        if (text.error().kind == TextFileError::Kind::not_found) return SaveBase{Config::defaults(), NEW_FILE_KEYS};
        return fail("Can't read config.json: " + text.error().message);
    }
    auto parsed = Config::parse(*text);
    if (!parsed) {
        return fail(fmt::format("config.json has an error ({}) and wasn't changed. Fix or delete it, then save again.",
                                parsed.error().message));
    }
    return SaveBase{std::move(*parsed), keys};
}

}  // namespace

Config load_config(const std::filesystem::path& data_dir, const LogFn& log, const LogFn& tell) {
    return apply_window_override(settle(data_dir / "config.json", log, tell));
}

bool settings_file_sound(const std::filesystem::path& config_path) {
    auto text = read_text_file(config_path);
    if (!text) return text.error().kind == TextFileError::Kind::not_found;
    return Config::parse(*text).has_value();
}

Status save_settings(const std::filesystem::path& config_path, const Config& record,
                     std::span<const std::string_view> keys) {
    auto base = save_base(config_path, keys);
    if (!base) return fail(base.error());
    auto from = record.to_value();
    if (!from) return fail(from.error());
    auto merged = base->record.to_value();
    if (!merged) return fail(merged.error());
    for (std::string_view key : base->keys) {
        if (!Config::field_from_str(key)) continue;
        const std::string name(key);
        (*merged)[name] = from->contains(name) ? (*from)[name] : nlohmann::json(nullptr);
    }
    auto result = Config::from_value(*merged);
    if (!result) return fail(result.error());
    auto text = result->write_pretty();
    if (!text) return fail(text.error());
    if (auto written = fsutil::write_atomic(config_path, *text, fsutil::kPrivateFile); !written) {
        return fail("Can't save config.json: " + failure_description(written.error()));
    }
    return {};
}

}  // namespace tickreel::state
