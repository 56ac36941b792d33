#include "app/startup.h"

#include <chrono>

#include <fmt/format.h>

#include "app/cleanup.h"
#include "app/routes.h"
#include "app/upkeep.h"
#include "buffer/buffer.h"
#include "capture/buffer_footage.h"
#include "capture/ffmpeg_download.h"
#include "capture/ffmpeg_setup.h"
#include "capture/recorder.h"
#include "intake/auto_keep.h"
#include "intake/combatlog.h"
#include "platform/spawn.h"
#include "server/server.h"
#include "state/app_state.h"
#include "state/folders.h"
#include "state/load.h"
#include "state/log.h"

namespace tickreel::main {

namespace {

using namespace std::chrono_literals;

// Step 1: the one application state, with the steps of the folders above state filled in.
void load_state(Runtime& rt) {
    state::LoadHooks hooks;
    hooks.find_ffmpeg = [](const std::optional<std::filesystem::path>& setting, const std::filesystem::path& data) {
        return ffmpeg_setup::find_ffmpeg(setting, data);
    };
    hooks.open_buffer_index = [](const std::filesystem::path& buffer_dir) {
        auto cell = std::make_shared<buffer::IndexCell>();
        cell->index = buffer::BufferIndex::open(buffer_dir);
        return cell;
    };
    hooks.settle_ffmpeg_setup = [](state::AppState& app) {
        ffmpeg_setup::set_state(app, state::ffmpeg_path(app) ? ffmpeg_setup::FfmpegSetupState::ready()
                                                             : ffmpeg_setup::FfmpegSetupState::failed("FFmpeg wasn't found"));
    };
    rt.state = state::load_app_state(folders::data_dir(), hooks);
    rt.events = state::load_event_records(rt.state->data_dir);
}

// Step 4: what an interrupted run left behind.
void clean_up(Runtime& rt) { clean_up_at_start(*rt.state); }

// Step 6: the local HTTP server. A port that can't be had is logged by the server; the rest goes on.
void start_server(Runtime& rt) {
    auto groups = route_groups(*rt.recent_dink, rt.events);
    auto started = server::Server::start(rt.state, server::build_router(groups));
    if (started) rt.server = std::move(*started);
}

// Step 7: the threads that read RuneLite's files, when the start-up settings allow it.
void start_runelite_threads(Runtime& rt) {
    if (!rt.state->startup_settings.read_runelite_files) return;
    auto app = rt.state;
    auto events = rt.events;
    rt.threads.push_back(std::make_unique<NamedThread>("combat-log", [app, events] {
        combatlog::run_combat_log_thread(*app, *events.encounters, SystemClock::instance(),
                                         combatlog::runelite_folder_source(*app), [events](combatlog::Event e) {
                                             kept::auto_keep_rules(*events.journal, *events.heard_from, std::move(e));
                                         });
    }));
}

// Step 8: without an FFmpeg, one is downloaded in the background; nothing waits for it.
void ensure_ffmpeg(Runtime& rt) {
    if (!state::ffmpeg_path(*rt.state)) ffmpeg_setup::ensure_ffmpeg(rt.state, "");
}

// Step 10: the recorder.
void start_recorder(Runtime& rt) {
    if (!rt.state->buffer_index) return;
    rt.footage = std::make_unique<recorder::BufferFootage>(rt.state->buffer_index);
    auto app = rt.state;
    auto events = rt.events;
    recorder::Hooks hooks;
    hooks.auto_keep = [events](const nlohmann::json& e) { kept::auto_keep_rules(*events.journal, *events.heard_from, e); };
    hooks.ensure_ffmpeg = [app](const std::string& reason) { ffmpeg_setup::ensure_ffmpeg(app, reason); };
    hooks.storage_tick = [app, events] { storage_round(*app, *events.journal, *events.encounters); };
    hooks.save_events = [events] { events.journal->write_if_changed(); };
    hooks.repeat_stale_states = [events](std::int64_t now) { events.journal->repeat_stale_states(now); };
    hooks.instance_open = [events] {
        const auto marks = events.encounters->marks();
        return marks.entered && (!marks.left || *marks.left < *marks.entered);
    };
    auto* footage = rt.footage.get();
    rt.threads.push_back(std::make_unique<NamedThread>("recorder", [app, footage, hooks] {
        recorder::run_loop(app, *footage, hooks);
    }));
}

// Step 11, without a window: say where the viewer is.
void announce_viewer(const Runtime& rt) {
    if (rt.headless) {
        state::write_log_line(fmt::format("No display: running without a window; the viewer is at {}", viewer_address(rt)));
    }
}

}  // namespace

Runtime::Runtime() = default;
Runtime::~Runtime() = default;

std::string viewer_address(const Runtime& rt) {
    std::uint16_t port = rt.server ? rt.server->port() : static_cast<std::uint16_t>(rt.state->startup_settings.port);
    return fmt::format("http://127.0.0.1:{}/", port);
}

// The steps run in this order; later steps and other parts of the program rely on it. Steps that the
// program doesn't have yet keep their places: links and the start link after the state, crash markers
// before the clean-up, tray and hotkeys before the server, the kill history thread before RuneLite's
// threads, updates before the recorder, and showing the window last.
bool set_up(Runtime& rt) {
    load_state(rt);
    clean_up(rt);
    start_server(rt);
    start_runelite_threads(rt);
    ensure_ffmpeg(rt);
    start_recorder(rt);
    announce_viewer(rt);
    return true;
}

void on_second_start(Runtime& rt, const platform::SecondStart& start) {
    (void)rt;
    (void)start;  // Without a window there is nothing to show.
}

void quit(Runtime& rt) {
    if (!rt.state) return;
    rt.state->quitting = true;
    // The recorder stops FFmpeg with "q" and finishes its run; the other threads notice within 2 s.
    auto deadline = std::chrono::steady_clock::now() + 6s;
    for (auto& thread : rt.threads) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!thread->join_within(std::max(left, 50ms)))
            state::write_log_line(fmt::format("The thread {} didn't stop in time", thread->name()));
    }
    if (rt.server) rt.server->stop();
    platform::kill_all_children();
}

}  // namespace tickreel::main
