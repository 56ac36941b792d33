/*
 * Decides whether the setup guide should be shown and applies the choices made at its end. A
 * stored setupDone answers at once; when it is unset, guide_status holds the RuneLite steps and
 * what has been heard so far against a fixed table. A complete set-up and a finished or skipped
 * guide both end in mark_setup_done, so that later calls find the guide done. close_action_refusal
 * has to run before finish_guide, which uses the parsed close action unchecked.
 */
#include "runelite/wizard.h"

#include <array>

#include <fmt/format.h>

#include "runelite/check.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"

namespace tickreel::wizard {

namespace {

// A row is satisfied when its step is set or its heard_key has been heard; either one is enough.
struct GuideRow {
    std::string_view step;
    std::string_view heard_key;
};

constexpr std::array<GuideRow, 4> kGuideRows = {{{"dinkKills", "dink:boss_kc"},
                                                 {"dinkDeaths", "dink:player_death"},
                                                 {"dink", "dink"},
                                                 {"screenshots", "screenshot:player_death"}}};

// An id that isn't in the list counts as not set, so a renamed step would leave its row to
// heard_key alone.
bool step_set(const std::vector<runelite::CheckStep>& steps, std::string_view id) {
    for (const auto& step : steps)
        if (step.id == id) return step.status == "set";
    return false;
}

std::optional<std::string> save_close_action(state::AppState& state, state::CloseAction action) {
    constexpr std::string_view keys[] = {"closeAction"};
    auto stored = state::store_settings(
        state, [&](state::Config& c) { c.close_action = action; }, keys, state::OnFailure::KeepNew,
        state::WriteWhen::Always);
    if (!stored) return fmt::format("Couldn't save what closing the window does: {}", stored.error().message);
    return std::nullopt;
}

}  // namespace

GuideStatus guide_status(state::AppState& state, const runelite::Machine& machine, const storage::HeardFrom& heard) {
    auto done = state::read_settings(state).setup_done;
    // Three states: true hides the guide, false shows it as "new", and unset goes on to the check
    // below.
    if (done) return *done ? GuideStatus{} : GuideStatus{true, "new"};
    auto steps = runelite::current_steps(state, machine);
    for (const auto& row : kGuideRows)
        if (!heard.heard_at(row.heard_key) && !step_set(steps, row.step)) return {true, "incomplete"};
    // Storing the result lets later calls return at the top without working out the steps again.
    mark_setup_done(state, "not needed, the RuneLite setup is complete");
    return {};
}

nlohmann::json guide_status_json(const GuideStatus& status) {
    return {{"reason", status.reason ? nlohmann::json(*status.reason) : nlohmann::json(nullptr)},
            {"show", status.show}};
}

void mark_setup_done(state::AppState& state, std::string_view outcome) {
    constexpr std::string_view keys[] = {"setupDone"};
    auto stored = state::store_settings(
        state, [](state::Config& c) { c.setup_done = true; }, keys, state::OnFailure::KeepNew);
    if (!stored) {
        state::write_log_line(fmt::format("Couldn't save that the setup guide is done: {}", stored.error().message));
    } else if (*stored) {
        state::write_log_line(fmt::format("Setup guide: {}", outcome));
    }
}

std::optional<std::string> close_action_refusal(const runelite::DoneRequest& request) {
    if (!request.closeAction || state::parse_close_action(*request.closeAction)) return std::nullopt;
    return fmt::format("closeAction is \"ask\", \"tray\" or \"quit\", not \"{}\"", *request.closeAction);
}

nlohmann::json finish_guide(state::AppState& state, const FinishParts& parts, const runelite::DoneRequest& request) {
    std::vector<std::string> warnings;
    if (request.startRecording)
        state::set_recording(state, parts.tray, state::RecordingState::Recording, "the setup guide");
    // A failed save only adds a warning; the choices after it are still applied.
    if (request.closeAction)
        if (auto warning = save_close_action(state, *state::parse_close_action(*request.closeAction)))
            warnings.push_back(std::move(*warning));
    nlohmann::json autostart = nullptr;
    if (request.autostart) {
        if (!parts.autostart) {
            warnings.emplace_back("Starting at login can't be set from here");
        } else {
            auto outcome = parts.autostart(*request.autostart);
            autostart = std::move(outcome.value);
            if (outcome.warning) warnings.push_back(std::move(*outcome.warning));
        }
    }
    // Choosing false for autostart still counts as an answer, because the optional holds a value:
    // that choice alone logs "finished", not "skipped".
    bool asked = request.startRecording || request.closeAction || request.autostart;
    mark_setup_done(state, asked ? "finished" : "skipped");
    // Every warning is logged, but the answer carries just the first: if the close action and
    // autostart both fail, it names the close action.
    for (const auto& warning : warnings) state::write_log_line(fmt::format("Setup guide: {}", warning));
    // closeAction and recording are read back from the state, so the answer shows what is in force
    // rather than echoing the request.
    return {{"autostart", std::move(autostart)},
            {"closeAction", state::to_value(state::read_settings(state).close_action)},
            {"done", true},
            {"recording", std::string(state::recording_state_text(state::recording_state(state)))},
            {"warning", warnings.empty() ? nlohmann::json(nullptr) : nlohmann::json(warnings.front())}};
}

}  // namespace tickreel::wizard
