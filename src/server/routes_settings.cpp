/*
 * Shows the settings with the folders in use, and applies posted changes. A post is first tried on
 * a copy, then its folders are checked, a recordings move is planned and registered, the settings
 * are saved, and only then does the move's thread start. Anything that fails between registering
 * and saving has to forget the move, or it would stay registered with no thread to end it. Other
 * work shares the state and the gate, so the checks made before planning are partly repeated after
 * registering.
 */
#include "server/routes_settings.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "buffer/upkeep.h"
#include "json/writer.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "state/settings/config_file.h"
#include "state/folders/folders.h"
#include "state/folders/move.h"
#include "state/core/log.h"
#include "state/settings/settings_exchange.h"
#include "update/download.h"

namespace tickreel::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExpectedFolder = "Expected a folder (a full path), or null for the default";

// Compares with the settings the program started with, not with the previous ones. Started at 30
// fps, a change to 60 lists "fps", and a change back to 30 takes it off again.
nlohmann::json restart_required(const state::Config& now, const state::Config& start) {
    nlohmann::json keys = nlohmann::json::array();
    if (now.read_runelite_files != start.read_runelite_files) keys.push_back("readRuneliteFiles");
    if (now.fps != start.fps) keys.push_back("fps");
    // Pairs each JSON key with a pointer to its member, so one loop reads the same member from
    // both settings.
    const std::array<std::pair<const char*, std::string state::Config::*>, 3> hotkeys{{
        {"hotkey", &state::Config::hotkey},
        {"bookmarkHotkey", &state::Config::bookmark_hotkey},
        {"clipHotkey", &state::Config::clip_hotkey},
    }};
    for (const auto& [key, member] : hotkeys) {
        // Case doesn't count: "F9" and "f9" are the same hotkey and need no restart.
        if (text::ascii_lower(now.*member) != text::ascii_lower(start.*member)) keys.push_back(key);
    }
    return keys;
}

// The request's changes: its member "settings" when that is an object, else the whole body.
const nlohmann::json& changes_of(const nlohmann::json& body) {
    // {"settings": {"fps": 30}} and {"fps": 30} mean the same. The result refers into `body`, so
    // the caller must keep the body alive while it uses the changes.
    if (body.is_object()) {
        auto inner = body.find("settings");
        if (inner != body.end() && inner->is_object()) return *inner;
    }
    return body;
}

// The folder a change names for `key` (null: `default_folder`), or none when it names the folder in use.
std::expected<std::optional<fs::path>, Refusal> changed_folder(const nlohmann::json& changes, const char* key,
                                                               const fs::path& default_folder, const fs::path& in_use) {
    // A body that isn't an object passes as no change here; post_settings has already tried the
    // changes on a copy by then.
    if (!changes.is_object() || !changes.contains(key)) return std::nullopt;
    // The lookup relies on the contains check above, since operator[] on const JSON must not be
    // given a missing key.
    const auto& value = changes[key];
    // Stays in place for a null value, which asks for the default.
    fs::path folder = default_folder;
    if (value.is_string()) {
        auto parsed = folders::parse_folder(value.get_ref<const std::string&>());
        if (!parsed) return std::unexpected(Refusal{400, parsed.error().message});
        folder = *parsed;
    } else if (!value.is_null()) {
        return std::unexpected(Refusal{400, std::string(kExpectedFolder)});
    }
    // Naming the folder in use counts as no change, so a client can post all its settings back
    // without starting a move.
    if (folders::same_path(folder, in_use)) return std::nullopt;
    return folder;
}

constexpr std::string_view kAlreadyMoving = "The recordings are being moved already";

constexpr std::string_view kExportRunning = "Wait for the export to finish, then move the recordings";

// The quick refusals before the plan.
std::optional<Refusal> refuse_move_now(const SettingsRouteParts& parts) {
    const auto& gate = *parts.gate;
    // These two holds get sentences worded for a move and always answer 409, while the installing
    // hold below brings its own status and sentence.
    if (auto held =
            gate.first({{state::Hold::moving, kAlreadyMoving}, {state::Hold::deleting, state::kFootageBeingDeleted}}))
        return Refusal{409, std::string(*held)};
    if (parts.move.exports->is_export_running()) return Refusal{409, std::string(kExportRunning)};
    if (auto held = gate.refusal({state::Hold::installing})) return Refusal{held->status, held->sentence};
    return std::nullopt;
}

// Work that began before the move was registered; later work sees the move and keeps out by itself.
std::optional<Refusal> refuse_registered_move(const state::AppState& state, const SettingsRouteParts& parts) {
    // Asked a second time because an export may have started while the move was being planned.
    if (parts.move.exports->is_export_running()) return Refusal{409, std::string(kExportRunning)};
    if (auto held = parts.gate->refusal({state::Hold::installing, state::Hold::deleting}))
        return Refusal{held->status, held->sentence};
    // The counts of saves and imports under way are first looked at here, after registering; one
    // of either is enough to refuse.
    if (state.saving.load() > 0)
        return Refusal{409, "A clip or replay is being saved; move the recordings once it's done"};
    if (state.importing.load() > 0)
        return Refusal{409, "A friend's replay is being imported; move the recordings once it's done"};
    return std::nullopt;
}

// Whoever holds one must see its id through: either start_move hands it to a guard, or the caller
// forgets it.
struct RegisteredMove {
    folders::MovePlan plan;
    std::uint64_t id = 0;
};

// Plans the move on the blocking pool and shows it as running.
std::expected<RegisteredMove, Refusal> register_move(state::AppState& state, const SettingsRouteParts& parts,
                                                     const fs::path& next) {
    if (auto refused = refuse_move_now(parts)) return std::unexpected(*refused);
    const fs::path current = folders::read_folder(state.recordings_dir);
    // The job borrows locals by reference, which works because its result is back before this
    // function goes on.
    auto plan = parts.jobs->run([&] { return folders::plan_move_job(current, next, state.data_dir, state.moves); });
    // The outer failure is the job's own and answers 500; the inner one is a folder the plan
    // turned down and answers 400.
    if (!plan) return std::unexpected(Refusal{500, error_text(plan.error())});
    if (!*plan) return std::unexpected(Refusal{400, plan->error().message});
    // Planning takes time, so another request may have registered a move since the quick check.
    // The first to begin wins and the other gets a 409.
    auto id = state.moves.begin(current.string(), (*plan)->to.string(), (*plan)->total_bytes);
    if (!id) return std::unexpected(Refusal{409, std::string(kAlreadyMoving)});
    if (auto refused = refuse_registered_move(state, parts)) {
        // Without this the refused move would stay registered and block the next one.
        state.moves.forget(*id);
        return std::unexpected(*refused);
    }
    return RegisteredMove{std::move(**plan), *id};
}

// A thread that never starts drops the guard with its body, which fails the move.
std::optional<Refusal> start_move(const SettingsRouteParts& parts, const SettingsHooks& hooks, RegisteredMove move,
                                  bool kept_changed) {
    auto guard = std::make_shared<folders::MoveGuard>(parts.state->moves, move.id);
    // Inside the body `parts` is the move's parts, not the route's. The plan is moved in, so
    // `move` must not be used for it afterwards.
    auto body = [state = parts.state, parts = parts.move, plan = std::move(move.plan), guard, kept_changed](
                    std::stop_token) { move_recordings_thread(plan, *state, parts, std::move(*guard), kept_changed); };
    // Leaves the body as the guard's only owner. If this pointer were kept, a body dropped
    // unstarted wouldn't end the guard until the function returned.
    guard.reset();
    // An unset hook is treated like a thread that failed to start, so both give the same kind of
    // refusal.
    auto started = hooks.start_thread ? hooks.start_thread("move", std::move(body)) : fail("no thread to run it on");
    if (!started) return Refusal{500, "Can't start moving the recordings: " + error_text(started.error())};
    return std::nullopt;
}

// A move to a drive that can't hold the buffer's limit is told when it is asked for, rather than found out
// when the next start trims the footage to fit.
std::optional<std::string> move_room_warning(const SettingsRouteParts& parts, const folders::MovePlan& plan,
                                             const state::Config& settings) {
    // Both numbers are taken in one visit to the index, so they describe the same moment.
    const auto [held, limit] = parts.move.buffer_index->with([&](const buffer::BufferIndex& index) {
        return std::pair{index.total_bytes(), buffer::expected_buffer_bytes(index, settings)};
    });
    return folders::buffer_room_warning(plan, held, limit);
}

struct Applied {
    state::Config before;
    state::Config after;
};

// Applies the changes to the live settings and saves them, all under the write lock.
std::expected<Applied, Refusal> apply_and_save(state::AppState& state, const nlohmann::json& changes,
                                               const std::optional<fs::path>& new_clips,
                                               const fs::path& default_clips) {
    // Carries the reason out of the lambda, which can only say whether to store.
    std::optional<Refusal> refused;
    Applied out;
    auto apply = [&](state::Config& settings) {
        auto applied = state::apply_settings_json(settings, changes);
        if (!applied) {
            refused = Refusal{400, applied.error().message};
            return false;
        }
        // The default folder is stored as no folder at all, and any other as its path.
        if (new_clips) {
            applied->clips_dir =
                folders::same_path(*new_clips, default_clips) ? std::nullopt : std::optional(*new_clips);
        }
        // The old settings have to be copied before the next line overwrites them, and `applied`
        // before it is moved from.
        out = {settings, *applied};
        settings = std::move(*applied);
        return true;
    };
    auto stored =
        state::store_settings_if(state, apply, state::settings_saved_keys(), state::OnFailure::KeepOld, state::WriteWhen::Always);
    // Looked at before the store's result, so changes refused inside the lambda answer 400 rather
    // than 500.
    if (refused) return std::unexpected(*refused);
    if (!stored) return std::unexpected(Refusal{500, stored.error().message});
    return out;
}

// A version waiting to be installed waits only while "installUpdates" lets it.
void follow_install_updates(const state::AppState& state, const SettingsRouteParts& parts) {
    // Read afresh after the save, so this follows the settings that are live now.
    const auto settings = state::read_settings(state);
    if (settings.install_updates == state::InstallUpdates::Ask) {
        update::forget_pending(*parts.updates, settings.pending_update, update::kAskMeReason);
    } else {
        update::mark_pending(*parts.updates);
    }
}

void post_settings(const Call& call, const SettingsRouteParts& parts, const SettingsHooks& hooks,
                   httplib::Response& response) {
    auto& state = *parts.state;
    auto body = read_json_body(call);
    if (!body) return answer_refusal(response, body.error());
    const auto& changes = changes_of(*body);
    // A trial on a copy, so a bad value is refused before any folder is checked or a move
    // registered. apply_and_save applies the changes again, since the live settings may have
    // changed in between.
    if (auto dry = state::apply_settings_json(state::read_settings(state), changes); !dry)
        return answer_text(response, 400, dry.error().message);

    const auto default_clips = folders::default_clips_dir(state.data_dir);
    const auto& recordings_in_use = folders::read_folder(state.recordings_dir);
    // The clips folder is refused first; its check also looks at a new recordings folder that reads.
    auto new_clips = changed_folder(changes, "clipsDir", default_clips, folders::read_folder(state.clips_dir));
    auto new_recordings = changed_folder(changes, "recordingsDir", state.data_dir, recordings_in_use);
    if (!new_clips) return answer_text(response, new_clips.error().status, new_clips.error().sentence);
    if (*new_clips) {
        // A recordings folder that is unchanged or was refused is passed as none; its refusal is
        // answered further down.
        auto ok = folders::check_clips_folder_job(**new_clips, recordings_in_use, state.data_dir,
                                                  new_recordings.value_or(std::nullopt));
        if (!ok) return answer_text(response, 400, ok.error().message);
    }
    if (!new_recordings) return answer_text(response, new_recordings.error().status, new_recordings.error().sentence);
    // Registered before the settings are saved, so a move that is refused leaves them as they
    // were.
    std::optional<RegisteredMove> move;
    if (*new_recordings) {
        auto registered = register_move(state, parts, **new_recordings);
        if (!registered) return answer_text(response, registered.error().status, registered.error().sentence);
        move = std::move(*registered);
    }

    auto applied = apply_and_save(state, changes, *new_clips, default_clips);
    if (!applied) {
        // The thread hasn't started yet, so no guard exists to end the move and it is forgotten by
        // hand.
        if (move) state.moves.forget(move->id);
        return answer_text(response, applied.error().status, applied.error().sentence);
    }
    if (*new_clips) {
        state::write_log_line(fmt::format("Clips now go to {}", (*new_clips)->string()));
        // The folder in use changes only after the save has succeeded, so a failed save leaves
        // clips going where they went before.
        folders::replace_folder(state.clips_dir, **new_clips);
    }
    state::write_log_line(fmt::format("Settings changed: {}", json::dump(state::viewer_settings(applied->after))));
    follow_install_updates(state, parts);

    // A changed limit takes one of two paths. With a new move the flag travels to its thread;
    // without one the limit is enforced on the pool right away, unless some other move is under
    // way.
    const bool kept_changed = applied->before.kept_max_gb != applied->after.kept_max_gb;
    int status = 200;
    std::optional<std::string> warning;
    if (move) {
        // Has to come before start_move, which takes the plan away.
        warning = move_room_warning(parts, move->plan, applied->after);
        if (auto refused = start_move(parts, hooks, std::move(*move), kept_changed))
            return answer_text(response, refused->status, refused->sentence);
        // The move goes on after the answer is sent, hence 202 instead of 200.
        status = 202;
    } else if (kept_changed && !parts.gate->holds(state::Hold::moving)) {
        (void)parts.jobs->run([&] { enforce_kept_limit(state, parts.move); });
    }
    // Built last, so its "move" member already tells of a move begun by this request.
    auto answer = settings_json(state);
    if (warning) {
        state::write_log_line(*warning);
        // The warning goes into this answer only; a later GET doesn't repeat it.
        answer["warning"] = *warning;
    }
    answer_json(response, answer, status);
}

}  // namespace

nlohmann::json settings_json(const state::AppState& state) {
    // One copy feeds both "settings" and "restartRequired", so the two agree even if a change
    // lands in between.
    const auto copy = state::read_settings(state);
    auto shown = state::viewer_settings(copy);
    // The folders in use replace whatever the settings say, because a default clips folder is
    // stored as none and a recordings folder is changed by a move.
    shown["clipsDir"] = folders::read_folder(state.clips_dir).string();
    shown["recordingsDir"] = folders::read_folder(state.recordings_dir).string();
    return {
        {"defaults",
         {{"clipsDir", folders::default_clips_dir(state.data_dir).string()},
          {"recordingsDir", state.data_dir.string()}}},
        {"move", folders::move_status_value(state.moves.status())},
        {"restartRequired", restart_required(copy, state.startup_settings)},
        {"settings", std::move(shown)},
    };
}

void add_settings_routes(RouteTable& table, SettingsRouteParts parts, SettingsHooks hooks) {
    // Takes its copy of the state pointer before `parts` is moved into the POST handler below;
    // registered the other way round, it would capture an emptied pointer.
    table.get("/api/settings", [state = parts.state](const Call&, httplib::Response& response) {
        answer_json(response, settings_json(*state));
    });
    table.post("/api/settings",
               [parts = std::move(parts), hooks = std::move(hooks)](const Call& call, httplib::Response& response) {
                   post_settings(call, parts, hooks, response);
               });
}

}  // namespace tickreel::server
