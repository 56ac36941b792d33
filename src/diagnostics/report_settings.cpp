/*
 * Writes the hotkeys with their registration state, the result of the last update check, and the
 * settings as compact JSON. The update status goes through its JSON form, and members that are
 * missing or of the wrong type turn into "?" or "never", or are left out, rather than failing the
 * report. parts.state must be set; without an updater a default status is reported.
 */
#include <fmt/format.h>

#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "json/writer.h"

namespace tickreel::diagnostics {

namespace {

std::string key_state(const std::string& untried, bool registered) {
    // A reason for not trying outranks the flag, which says nothing about a key that was never
    // tried.
    if (!untried.empty()) return fmt::format("not registered ({})", untried);
    return registered ? "works" : "taken by another program";
}

std::string hotkeys_value(const ReportParts& parts) {
    const auto& state = *parts.state;
    // The keys are taken from startup_settings and shown beside the registration flags, while the
    // clip length comes from a fresh read of the settings.
    const auto& start = state.startup_settings;
    return fmt::format("{} {}, {} {}, {} {} (saves the last {} s)", start.hotkey,
                       key_state(parts.hotkeys_untried, state.hotkey_ok.load()), start.bookmark_hotkey,
                       key_state(parts.hotkeys_untried, state.bookmark_hotkey_ok.load()), start.clip_hotkey,
                       key_state(parts.hotkeys_untried, state.clip_hotkey_ok.load()),
                       state::read_settings(state).clip_seconds);
}

std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // JSON integers can be unsigned and reach past the signed range, where the conversion below
    // would change the value. 9223372036854775808 is therefore treated as absent.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::string updates_value(const nlohmann::json& status, std::int64_t now) {
    const std::string state = text_member(status, "state").value_or("?");
    // A check 120'000 ms ago with state "ready" and version "1.2" gives "ready (checked 2 min
    // ago), version 1.2". An idle state leaves out the age, but a version or error is still added.
    std::string value =
        state == "idle"
            ? std::string("no check since the app started")
            : fmt::format("{} (checked {})", state,
                          time_ago(status.is_object() ? integer_member(status, "checkedMs") : std::nullopt, now));
    if (auto version = text_member(status, "version")) value += ", version " + *version;
    if (auto error = text_member(status, "error")) value += ": " + *error;
    return value;
}

std::string settings_value(const state::Config& settings) {
    const auto value = settings.to_value();
    // Settings that can't be turned into a JSON object give "?", so the rest of the report is
    // still written.
    if (!value || !value->is_object()) return "?";
    std::string out;
    for (const auto& [key, member] : value->items()) {
        if (key == "installId" || key == "micDevice") continue;
        // The separator goes before each entry but the first, so no comma trails. It carries the
        // indentation itself because write_labelled_line pads only the first line of a value.
        if (!out.empty()) out += ",\n" + std::string(kLabelWidth, ' ');
        out += key + " " + json::dump(member);
    }
    return out;
}

void write_setting_lines(std::string& out, const ReportParts& parts, std::int64_t now) {
    const update::UpdateStatus status = parts.updates ? update::status(*parts.updates) : update::UpdateStatus{};
    write_labelled_line(out, "Hotkeys", hotkeys_value(parts));
    write_labelled_line(out, "Updates", updates_value(status.to_value(), now));
    write_labelled_line(out, "Settings", settings_value(state::read_settings(*parts.state)));
}

}  // namespace tickreel::diagnostics
