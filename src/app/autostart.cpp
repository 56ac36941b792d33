/*
 * Shows, asks about and switches starting at login for the tray, the viewer and the setup guide.
 * Cells holds the shared handle and the tray's check setter under one lock, and the other
 * functions copy the handle out before they use it. Without a handle they refuse, do nothing or
 * report an unknown state. A switch settles the question through mark_asked, and the check item is
 * then set from the entry itself, not from the choice made.
 */
#include "app/autostart.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "json/writer.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"

namespace tickreel::autostart {

namespace {

nlohmann::json enabled_value(const Result<bool>& enabled) {
    // An unreadable state becomes JSON null, so the page can tell it from false.
    return enabled ? nlohmann::json(*enabled) : nlohmann::json();
}

bool asked(const state::AppState& state) { return state::read_settings(state).asked_autostart; }

}  // namespace

void Cells::set(std::shared_ptr<const platform::StartAtLogin> handle, std::function<void(bool)> set_check) {
    std::lock_guard lock(lock_);
    if (!handle_) handle_ = std::move(handle);
    if (!set_check_) set_check_ = std::move(set_check);
}

std::shared_ptr<const platform::StartAtLogin> Cells::handle() const {
    std::lock_guard lock(lock_);
    return handle_;
}

void Cells::update_tray_check() const {
    std::shared_ptr<const platform::StartAtLogin> handle;
    std::function<void(bool)> set_check;
    {
        // Both are copied out so that is_enabled and set_check run with lock_ free; a setter that
        // came back into Cells would otherwise deadlock.
        std::lock_guard lock(lock_);
        handle = handle_;
        set_check = set_check_;
    }
    if (!handle || !set_check) return;
    set_check(handle->is_enabled().value_or(false));
}

void point_at_this_exe(const platform::StartAtLogin& handle, bool portable, bool elevated) {
    if (portable || elevated || !handle.is_enabled().value_or(false)) return;
    if (auto written = handle.set_enabled(true); !written)
        state::write_log_line("Couldn't point start-at-login at this copy: " + error_text(written.error()));
}

void mark_asked(state::AppState& state) {
    constexpr std::array<std::string_view, 1> keys{"askedAutostart"};
    auto stored = state::store_settings(
        state, [](state::Config& c) { c.asked_autostart = true; }, keys, state::OnFailure::KeepNew);
    if (!stored) state::write_log_line("Couldn't save that start-at-login was asked about: " + error_text(stored.error()));
}

StatusAnswer get_state(state::AppState& state, const Cells& cells) {
    const auto handle = cells.handle();
    if (!handle) return {200, json::dump(nlohmann::json{{"ask", false}, {"enabled", nullptr}})};
    const auto enabled = handle->is_enabled();
    // Read before mark_asked below changes it. An entry already on settles the question unasked;
    // one that can't be read gives "ask" false and leaves the question open for a later call.
    const bool was_asked = asked(state);
    if (enabled && *enabled && !was_asked) mark_asked(state);
    const bool ask = !was_asked && enabled && !*enabled;
    return {200, json::dump(nlohmann::json{{"ask", ask}, {"enabled", enabled_value(enabled)}})};
}

StatusAnswer answer(state::AppState& state, const Cells& cells, bool enabled) {
    const auto handle = cells.handle();
    if (!handle) return {503, "Starting at login can't be set from here"};
    mark_asked(state);
    // Only a yes touches the entry: a no settles the question and leaves an entry that is on as it
    // is.
    if (enabled && !handle->is_enabled().value_or(false)) {
        if (auto on = handle->set_enabled(true); !on)
            return {500, fmt::format("Couldn't switch on starting at login: {}", error_text(on.error()))};
        state::write_log_line("Start at login switched on from the viewer");
    }
    cells.update_tray_check();
    return {200, json::dump(nlohmann::json{{"enabled", enabled_value(handle->is_enabled())}})};
}

wizard::AutostartOutcome switch_from_guide(state::AppState& state, const Cells& cells, bool enabled) {
    const auto handle = cells.handle();
    if (!handle) return {nullptr, "Starting at login can't be set from here"};
    mark_asked(state);
    const auto now = handle->is_enabled();
    // An unreadable state is written too, since it can't be shown to match the choice.
    if (!now || *now != enabled) {
        const char* word = enabled ? "on" : "off";
        if (auto switched = handle->set_enabled(enabled); !switched)
            return {nullptr,
                    fmt::format("Couldn't switch {} starting at login: {}", word, error_text(switched.error()))};
        state::write_log_line(fmt::format("Start at login switched {} from the setup guide", word));
    }
    cells.update_tray_check();
    return {nlohmann::json{{"enabled", enabled_value(handle->is_enabled())}}, std::nullopt};
}

void switch_from_tray(state::AppState& state, const Cells& cells) {
    const auto handle = cells.handle();
    if (!handle) return;
    // An unreadable entry counts as off, so choosing the item then tries to switch it on.
    const bool on = handle->is_enabled().value_or(false);
    if (auto switched = handle->set_enabled(!on); !switched)
        state::write_log_line("Couldn't change start-at-login: " + error_text(switched.error()));
    mark_asked(state);
    cells.update_tray_check();
}

}  // namespace tickreel::autostart
