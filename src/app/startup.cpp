#include "app/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "app/links.h"
#include "app/routes.h"
#include "app/runtime_parts.h"
#include "app/shell.h"
#include "app/test_triggers.h"
#include "base/clock.h"
#include "base/panic.h"
#include "buffer/buffer.h"
#include "buffer/upkeep.h"
#include "capture/buffer_footage.h"
#include "capture/clip_handoff.h"
#include "capture/ffmpeg_download.h"
#include "capture/ffmpeg_setup.h"
#include "capture/live_source.h"
#include "capture/mic_names.h"
#include "capture/pass_work.h"
#include "capture/recorder.h"
#include "clips/clip_cleanup.h"
#include "diagnostics/crash_hook.h"
#include "diagnostics/crash_markers.h"
#include "history/history_thread.h"
#include "import/links.h"
#include "intake/combatlog.h"
#include "intake/sources.h"
#include "platform/launcher.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "kept/kept.h"
#include "kept/kept_save.h"
#include "server/routes_clips.h"
#include "server/server.h"
#include "server/timeline.h"
#include "state/app_state.h"
#include "state/folders/folders.h"
#include "state/load.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"
#include "update/check.h"
#include "update/install.h"
#include "update/start.h"

namespace tickreel::main {

namespace {

using namespace std::chrono_literals;

// Reads the buffer index from disk on a thread of its own, beside the rest of the load and the event
// journal: both read every line of their files, and neither needs the other. Without a thread it loads
// at once.
NamedThread load_buffer_index(std::shared_ptr<buffer::IndexCell> cell, std::filesystem::path buffer_dir,
                              const Clock& clock) {
    auto load = [cell = std::move(cell), buffer_dir = std::move(buffer_dir), &clock] {
        auto opened = buffer::BufferIndex::open(buffer_dir, clock);
        cell->with([&](buffer::BufferIndex& index) { index = std::move(opened); });
    };
    auto started = NamedThread::start("buffer-load", load);
    if (started) return std::move(*started);
    load();
    return {};
}

// The subsystems' own files, read in this order once the event log is: what they log follows its lines.
void load_subsystems(Runtime& rt, const std::optional<std::filesystem::path>& ffmpeg) {
    rt.audio_streams->load();
    rt.kept_library->replace(kept::load_library(folders::read_folder(rt.state->kept_dir)));
    rt.pending_keeps->restore(rt.clock);
    rt.pending_clips->restore(rt.clock);
    history::load(*rt.kill_history);
    rt.ffmpeg->settle(ffmpeg);
}

// The one door of the game events, with its listeners in the order they hear each event.
std::shared_ptr<const storage::GameEvents> make_game_events(const Runtime& rt) {
    return std::make_shared<const storage::GameEvents>(
        rt.events,
        std::vector{kept::auto_keep_listener(rule_parts(rt)), history::kill_history_listener(rt.kill_history)},
        rt.clock);
}

// Loads the one application state and the subsystems' objects that start-up made.
void load_state(Runtime& rt) {
    const std::filesystem::path data_dir = folders::data_dir();
    rt.audio_streams = std::make_shared<state::AudioStreams>(data_dir / "audio-streams.json");
    audio::keep_microphone_names_in(data_dir / "microphone-names.json");
    rt.pending_keeps = std::make_shared<kept::PendingSaves>(data_dir);
    rt.pending_clips = std::make_shared<clips::PendingClips>(data_dir);
    rt.kill_history = std::make_shared<history::KillHistory>(data_dir / "history.jsonl");
    rt.drawings = std::make_shared<drawings::Drawings>(data_dir);
    rt.share = std::make_shared<share::ShareState>(data_dir, rt.clock);
    std::vector<std::filesystem::path> (*find_ffmpeg)(const std::optional<std::filesystem::path>&,
                                                       const std::filesystem::path&) = ffmpeg_setup::find_ffmpeg;
    auto loaded = state::load_app_state(data_dir, find_ffmpeg);
    rt.state = std::move(loaded.state);
    if (loaded.log_problem) rt.recorder_status->set_trouble("app.log", *loaded.log_problem);
    if (loaded.settings_problem)
        rt.recorder_status->set_trouble("config.json", *loaded.settings_problem,
                                        [config = data_dir / "config.json"] { return state::settings_file_sound(config); });
    NamedThread index_load = load_buffer_index(rt.buffer_index, folders::read_folder(rt.state->buffer_dir), rt.clock);
    rt.events = state::load_event_records(data_dir, rt.clock);
    // Events that can't be written are shown as the other failures to write are.
    rt.events.journal->set_trouble_listener([status = rt.recorder_status](const std::string& sentence, bool failing) {
        if (failing) {
            status->set_trouble("events.jsonl", sentence);
        } else {
            status->clear_trouble("events.jsonl");
        }
    });
    load_subsystems(rt, loaded.ffmpeg);
    rt.gate = std::make_shared<state::FootageGate>(rt.state);
    if (index_load.joinable()) index_load.join();
    rt.game_events = make_game_events(rt);
}

// Threads that die are told in the log from here on.
void log_thread_deaths() {
    set_thread_death_sink(
        [](std::string_view name, std::string_view what) { state::write_log_line(thread_death_text(name, what)); });
}

// The previous run's crash marker, before anything else can panic into a new one.
void handle_crash_markers(Runtime& rt) {
    crashreport::MarkerChoices choices;
    choices.crash_reports = state::read_settings(*rt.state).crash_reports;
    choices.has_site = crashreport::has_report_site();
    rt.crash_sender = std::make_shared<crashreport::ReportSender>(rt.state, report_sources(rt), rt.clock);
    choices.send_at_start = [sender = rt.crash_sender] { sender->send_at_start(); };
    crashreport::handle_crash_markers(rt.state->data_dir, choices);
}

// Starts one of the program's long-running threads. The program can't go on without it: a thread that
// can't start is a panic, recorded in crash.json, and the program stops.
bool start_thread(Runtime& rt, std::string name, NamedThread::Body body, std::string_view failure) {
    auto thread = start_program_thread(std::move(name), std::move(body));
    if (!thread) {
        panic::report(fmt::format("{}: {}", failure, error_text(thread.error())));
        return false;
    }
    rt.threads.push_back(std::move(*thread));
    return true;
}

// Clears what an interrupted run left behind, then keeps the saved library within its size limit.
void clean_up(Runtime& rt) {
    clips::clean_up_at_start(*rt.state);
    kept::enforce_size_limit(*rt.state, *rt.kept_library, *rt.buffer_index, std::nullopt, false);
}

// The live view, started by its route while somebody watches.
void make_live_view(Runtime& rt) {
    rt.live_view = std::make_shared<live::LiveView>(std::make_unique<live::AppLiveSource>(live::SourceParts{
                                                        rt.state, rt.ffmpeg, rt.recorder_status, rt.drive, rt.display}),
                                                    rt.clock);
}

// The clips thread, with the clips' replay data.
void make_clip_writer(Runtime& rt) { rt.clip_writer = std::make_shared<clips::ClipWriter>(clip_parts(rt)); }

// The update slot, before the server whose routes use it.
void make_updates(Runtime& rt) {
    rt.updates = std::make_shared<update::Updates>(rt.state, rt.gate, rt.exports, update::program_at_start(rt.args),
                                                   rt.events.encounters, rt.clock, update_hooks(rt));
}

// The update step: the updater and its check loop, the marker an update left for this start, and the
// version that waits to be installed.
void start_updates(Runtime& rt) {
    update::remove_leftover_installs(rt.updates->program());
    update::make_updater(*rt.updates);
    std::error_code ec;
    rt.reopened_after_update = std::filesystem::remove(rt.state->data_dir / update::kReopenMarker, ec) && !ec;
    update::pending_at_start(*rt.updates);
}

void make_job_parts(Runtime& rt) {
    rt.kept = std::make_shared<const kept::KeptParts>(kept_parts(rt));
    rt.exporting = std::make_shared<const export_::ExportParts>(export_parts(rt));
    rt.sharing = share_parts(rt);
}

// The local HTTP server. Without it neither the viewer nor Dink can reach the program, so a port that can't
// be had ends the start, with a sentence in the log, on the terminal and, with a display, in a small window:
// a start from the desktop or at login has no terminal to show it.
bool start_server(Runtime& rt) {
    auto started = server::Server::start(route_table(rt), {.port = rt.state->startup_settings.port});
    if (started) {
        rt.server = std::move(*started);
        return true;
    }
    const std::string sentence =
        fmt::format("{} Tickreel can't work without its local server, so it ends.", started.error().message);
    state::write_log_line(sentence);
    std::fprintf(stderr, "%s\n", sentence.c_str());
    if (rt.shell) rt.shell->show_message(sentence);
    return false;
}

// The live timeline written once while the program starts: a page opened on a day's buffer is answered from
// it instead of waiting for a pass over every segment and event. The program runs on without it.
void prepare_timeline(Runtime& rt) {
    auto thread = start_program_thread(
        "timeline", [parts = live_timeline_parts(rt)](std::stop_token) { server::prepare_live_timeline(parts); });
    if (thread) rt.threads.push_back(std::move(*thread));
}

// What interrupted writes left among the footage goes once the server answers: thousands of files to look
// through that the first answer needn't wait for.
void sweep_footage_leftovers(Runtime& rt) {
    auto thread =
        start_program_thread("leftovers", [recordings = folders::read_folder(rt.state->recordings_dir)](
                                              std::stop_token) { state::sweep_recordings_leftovers(recordings); });
    if (thread) rt.threads.push_back(std::move(*thread));
}

// The kill history's thread, and the auto-save rules' hand-off of kill-count, death and chest events to it.
// The program runs on without it when it can't start.
void start_kill_history(Runtime& rt) {
    auto thread = start_program_thread(
        "history", [parts = history_parts(rt)](std::stop_token stop) { history::run_history(parts, std::move(stop)); });
    if (!thread) {
        state::write_log_line(fmt::format("Can't start the kill history: {}", error_text(thread.error())));
        return;
    }
    rt.threads.push_back(std::move(*thread));
}

// The threads that read RuneLite's files, when the start-up settings allow it.
bool start_runelite_threads(Runtime& rt) {
    if (!rt.state->startup_settings.read_runelite_files) return true;
    auto app = rt.state;
    auto watch_files = [app, events = rt.game_events, &clock = rt.clock](std::stop_token) {
        auto seams = sources::runelite_seams(*app);
        seams.make_watcher = make_dir_watcher;
        sources::watch_runelite_files(*app, clock, std::move(seams), *events);
    };
    auto follow_combat_log = [app, status = rt.combat_log_status, events = rt.game_events,
                              &clock = rt.clock](std::stop_token) {
        auto folders = combatlog::runelite_folder_source(*app);
        folders.make_watcher = make_dir_watcher;
        combatlog::run_combat_log_thread(*app, *status, *events, clock, std::move(folders));
    };
    return start_thread(rt, "sources", watch_files, "failed to start RuneLite file thread") &&
           start_thread(rt, "combat-log", follow_combat_log, "failed to start Rivira Voveze thread");
}

// Without an FFmpeg, one is downloaded in the background; nothing waits for it.
void ensure_ffmpeg(Runtime& rt) {
    rt.ffmpeg_download = std::make_unique<ffmpeg_setup::DownloadThread>();
    if (!rt.ffmpeg->ffmpeg_path()) ffmpeg_setup::ensure_ffmpeg(rt.state, rt.ffmpeg, "", *rt.ffmpeg_download);
}

// The recorder, on a thread of its own.
bool start_recorder(Runtime& rt) {
    rt.footage = std::make_unique<recorder::BufferFootage>(rt.buffer_index, rt.kept_library);
    recorder::Parts parts{rt.state, rt.gate,         rt.ffmpeg,    rt.recorder_status, rt.audio_streams,
                          rt.drive, rt.tray_refresh, rt.mic_meter, rt.events.journal,  rt.events.encounters};
    recorder::PassListeners listeners{.events = rt.game_events, .download = rt.ffmpeg_download.get()};
    listeners.footage.push_back(std::make_shared<recorder::DueSaves>(*rt.kept));
    if (rt.clip_writer) listeners.footage.push_back(std::make_shared<recorder::ClipHandOff>(rt.clip_writer));
    listeners.footage.push_back(
        std::make_shared<recorder::StorageRounds>(rt.state, rt.buffer_index, rt.drive, storage_parts(rt), rt.clock));
    auto* footage = rt.footage.get();
    recorder::Seams seams{.clock = rt.clock};
    seams.display = rt.display;
    auto record = [parts, footage, listeners, seams](std::stop_token) {
        recorder::run_loop(parts, *footage, listeners, seams);
        parts.state->recorder_stopped = true;
    };
    return start_thread(rt, "recorder", record, "failed to start recorder thread");
}

// Without a window, the log says where the viewer is; with one, the viewer opens unless the start asked
// for the tray.
void show_or_announce_viewer(Runtime& rt) {
    if (!rt.shell) {
        std::string why = !rt.display.has_x()   ? "No display"
                          : rt.display.headless ? "Started with --headless"
                                                : fmt::format("The display {} can't be used", rt.display.name);
        if (!rt.display.headless && !rt.no_desktop_reason.empty()) why += fmt::format(" ({})", rt.no_desktop_reason);
        state::write_log_line(
            fmt::format("{}: running without a window; the viewer is at {}", why, viewer_address(rt)));
        return;
    }
    if (!update::has_minimized_arg(rt.args) || rt.reopened_after_update) rt.shell->show_viewer();
}

// The game events that a full or failing drive left in memory get a last chance to reach the disk.
void write_waiting_events(const Runtime& rt) {
    if (!rt.events.journal) return;
    rt.events.journal->write_waiting();
    if (const auto left = rt.events.journal->waiting(); left > 0)
        state::write_log_line(
            fmt::format("Lost {} game event{} that couldn't be written to events.jsonl", left, left == 1 ? "" : "s"));
}

}  // namespace

Runtime::Runtime() = default;
Runtime::~Runtime() = default;

// The RuneLite set-up counts a window titled "RuneLite" on this display as a running RuneLite, besides the
// processes it finds.
void watch_for_runelite(Runtime& rt) {
    rt.runelite_setup->machine.display = rt.display.name;
    if (auto root = main::runelite_proc_root()) rt.runelite_setup->machine.proc_root = *root;
}

void make_imports(Runtime& rt) { rt.imports = std::make_shared<import::Imports>(import_parts(rt)); }

std::string viewer_address(const Runtime& rt) {
    std::uint16_t port = rt.server ? rt.server->port() : static_cast<std::uint16_t>(rt.state->startup_settings.port);
    return fmt::format("http://127.0.0.1:{}/", port);
}

// The steps run in this order; later steps and other parts of the program rely on it. Steps that the
// program doesn't have yet keep their places: links and the start link after the state, crash markers
// before the clean-up, tray and hotkeys before the server, updates before the recorder, and showing the window last.
bool set_up(Runtime& rt) {
    load_state(rt);
    watch_for_runelite(rt);
    log_thread_deaths();
    register_link_scheme();
    make_imports(rt);
    if (!take_start_link(rt.args, *rt.imports)) {
        rt.ended_by_link = true;
        return true;
    }
    // The update slot comes first: the crash and feedback reports read its status.
    make_updates(rt);
    handle_crash_markers(rt);
    rt.feedback = std::make_shared<feedback::Feedback>(rt.state, report_sources(rt), rt.clock);
    clean_up(rt);
    make_live_view(rt);
    make_clip_writer(rt);
    make_job_parts(rt);
    if (rt.shell) rt.shell->build_tray_and_hotkeys();
    if (!start_server(rt)) return false;
    prepare_timeline(rt);
    sweep_footage_leftovers(rt);
    start_kill_history(rt);
    if (!start_runelite_threads(rt)) return false;
    ensure_ffmpeg(rt);
    start_updates(rt);
    if (rt.shell) rt.shell->start_tray_status();
    if (!start_recorder(rt)) return false;
    show_or_announce_viewer(rt);
    arm_test_kill();
    return true;
}

void on_second_start(Runtime& rt, const platform::SecondStart& start) {
    const auto& args = start.args;
    const bool link = import::is_scheme_argument(args);
    if (link && rt.imports && rt.imports->open_deep_link(args[1]) && rt.shell) {
        rt.shell->show_viewer();
        rt.shell->emit("import");
    }
    if (!link) log_ignored_link(args);
    if (!link && rt.shell) rt.shell->show_viewer();
}

void choose_quit(Runtime& rt) {
    if (!rt.state) return;
    if (rt.state->quitting.load()) {
        state::write_log_line("Quit was chosen again: quitting now");
        rt.closing->quit_now = true;
        return;
    }
    rt.chores.start("quit", [&rt](std::stop_token) { quit_guard(*rt.state, *rt.closing, quit_parts(rt)); });
}

ShellCalls shell_calls(Runtime& rt) {
    return {[&rt] { choose_quit(rt); }, [&rt] { return quit_parts(rt); }, [&rt] { return report_text_source(rt)(); }};
}

bool quit(Runtime& rt) {
    const bool all_ended = stop_all(rt);
    if (rt.updates) update::install_on_quit(*rt.updates);
    return all_ended;
}

bool stop_all(Runtime& rt) {
    // A quit still waiting for a clip is past waiting now.
    rt.closing->quit_now = true;
    rt.chores.stop_all();
    if (!rt.state) return true;
    rt.state->quitting = true;
    for (auto& thread : rt.threads) thread.request_stop();
    // The recorder stops FFmpeg with "q" and finishes its run; the other threads notice within 2 s.
    const auto deadline = SystemClock::instance().deadline_in(6s);
    auto time_left = [&] { return std::max(deadline.left(), std::chrono::milliseconds(50)); };
    bool all_ended = true;
    for (auto& thread : rt.threads) {
        if (!thread.join_within(time_left())) {
            state::write_log_line(fmt::format("The thread {} didn't stop in time", thread.name()));
            all_ended = false;
        }
    }
    if (rt.ffmpeg_download && !rt.ffmpeg_download->join_within(time_left())) {
        state::write_log_line("The thread ffmpeg-download didn't stop in time");
        all_ended = false;
    }
    rt.exports->cancel_export();
    if (!rt.exports->join_thread_within(time_left())) {
        state::write_log_line("The thread export didn't stop in time");
        all_ended = false;
    }
    if (rt.share && !rt.share->jobs().stop_within(time_left())) {
        state::write_log_line("The thread share didn't stop in time");
        all_ended = false;
    }
    history::add_queued_at_quit(history_parts(rt));
    write_waiting_events(rt);
    // Ends the live FFmpeg and every live stream, which would otherwise hold the server's workers.
    if (rt.live_view) rt.live_view->stop();
    if (rt.server) rt.server->stop();
    rt.route_jobs->close();
    platform::kill_all_children();
    if (rt.updates) rt.updates->stop();
    return all_ended;
}

}  // namespace tickreel::main
