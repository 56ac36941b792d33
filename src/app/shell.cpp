/*
 * Turns window closing, tray choices, hotkeys and the page's commands into actions on one viewer
 * window and on the shared parts in `Runtime`. Work that waits runs as a chore on another thread
 * and posts back to the main loop before it touches the window or the tray. A close request is
 * answered from the settings or by asking in the page, and then leads to the tray, a quit once
 * idle or a quit at once. Each window built gets a number, so a late answer meant for an earlier
 * window is recognised and dropped. The tray has to be built before its status task is started.
 */
#include "app/shell.h"

#include <future>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "app/autostart.h"
#include "app/covered.h"
#include "app/hotkeys.h"
#include "app/quitting.h"
#include "app/runtime.h"
#include "app/test_triggers.h"
#include "app/tray_model.h"
#include "app/tray_status.h"
#include "clips/last_seconds.h"
#include "diagnostics/report_copy.h"
#include "json/writer.h"
#include "platform/clipboard.h"
#include "platform/desktop_entries.h"
#include "platform/launcher.h"
#include "platform/procfs.h"
#include "server/routes_recording.h"
#include "server/viewer_assets.h"
#include "state/core/log.h"
#include "state/storage/game_events.h"
#include "state/recording.h"
#include "state/this_copy.h"

namespace tickreel::main {

namespace {

using namespace std::chrono_literals;

constexpr auto kMarkNoticeTime = 4s;
constexpr auto kTrayNoticeTime = 120s;
// With a look every `kShownPoll`, these 3 s allow about 60 looks before the close question counts
// as not shown.
constexpr auto kCloseQuestionWait = 3s;
constexpr auto kShownPoll = 50ms;
// A quit that waits for work can trail the end of that work by up to this long.
constexpr auto kIdleTest = 250ms;

// Arguments that aren't an object, a missing key and a value of the wrong kind all give nullopt,
// so the caller needs one check only.
std::optional<std::uint64_t> unsigned_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return std::nullopt;
    const auto& value = args[key];
    // The JSON library keeps signed and unsigned integers apart, so a signed 7 is taken as well as
    // an unsigned one; -1 and 7.0 are refused.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return std::nullopt;
    return value.get<std::uint64_t>();
}

Error invalid_args(const char* command, const char* key) {
    return Error(fmt::format("invalid args `{}` for command `{}`", key, command));
}

}  // namespace

// The runtime and the loop are kept by reference and must outlive the shell. The desktop is asked
// for once, here; methods that need it test the pointer, because it may be null.
Shell::Shell(Runtime& runtime, MainLoop& loop, ShellCalls calls)
    : rt_(runtime), loop_(loop), calls_(std::move(calls)), desktop_(loop.desktop()) {}

Shell::~Shell() = default;

// Callers pass lambdas that capture `this`, so the shell must still exist when the loop gets to
// them.
void Shell::post(std::function<void()> work) { loop_.invoke(std::move(work)); }

void Shell::show_message(const std::string& text) {
    if (desktop_) desktop_->show_message(text);
}

// Blocks the calling thread until the main loop has taken the picture or `limit` has passed. The
// promise is shared because the posted work and the snapshot's callback can both outlive a caller
// that gave up; a late picture then lands in a promise nobody reads.
Result<feedback::TakeJpeg> Shell::snapshot_viewer(std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Result<feedback::TakeJpeg>>>();
    auto future = promise->get_future();
    post([this, promise] {
        if (!window_) return promise->set_value(fail("the viewer isn't open"));
        // The callback may run once only: a second `set_value` on the same promise throws.
        window_->snapshot([promise](Result<feedback::TakeJpeg> take) { promise->set_value(std::move(take)); });
    });
    if (future.wait_for(limit) != std::future_status::ready)
        return fail("it took too long");
    return future.get();
}

// The returned function holds the desktop pointer and not the shell, so it depends only on the
// desktop staying alive.
std::function<Status(const std::string&)> Shell::clipboard() const {
    if (!desktop_) return platform::no_clipboard;
    return [desktop = desktop_](const std::string& text) { return desktop->copy_to_clipboard(text); };
}

void Shell::set_tooltip(const std::string& text) {
    if (tray_) tray_->set_tooltip(text);
}

// Does nothing without a desktop. A tray that can't be built is logged and the rest still goes on,
// so the hotkeys are registered either way.
void Shell::build_tray_and_hotkeys() {
    if (!desktop_) return;
    const auto copy = state::this_copy();
    const auto entry = platform::autostart_entry_path();
    std::shared_ptr<platform::StartAtLogin> login;
    // Stays null when the program's own path or the autostart entry's path is unknown; the menu
    // then starts with the entry off and nothing is handed to `rt_.autostart`.
    if (copy.executable && entry) login = std::make_shared<platform::StartAtLogin>(*entry, *copy.executable);
    // A failure to read the setting counts as off.
    const bool on = login && login->is_enabled().value_or(false);
    const auto recording = state::recording_state(*rt_.state);
    auto tray = desktop_->build_tray(tray::menu_entries(recording, on), [this](const std::string& id) { menu_chosen(id); });
    if (tray) {
        tray_ = std::move(*tray);
    } else {
        state::write_log_line("The tray icon is unavailable: " + error_text(tray.error()));
    }
    // Chores call this setter from their own threads, so it posts instead of touching the tray
    // directly.
    rt_.closing->install_tooltip_setter([this](const std::string& text) { post([this, text] { set_tooltip(text); }); });
    if (login) {
        rt_.autostart->set(login, [this](bool checked) { post([this, checked] {
            if (tray_) tray_->set_check(checked);
        }); });
        autostart::point_at_this_exe(*login, copy.portable, platform::runs_elevated());
    }
    // The state is read inside the posted work, not when the refresh is asked for, so refreshes
    // that queue up all show the state at the time they run.
    rt_.tray_refresh->install([this] {
        post([this] {
            const auto now = state::recording_state(*rt_.state);
            if (tray_) tray_->set_recording(tray::recording_entries(now));
            closing::set_tray_recording(*rt_.closing, now == state::RecordingState::Stopped);
        });
    });
    // Uses the same reading as the menu built above, so the tooltip's flag and the entries start
    // out in agreement.
    closing::set_tray_recording(*rt_.closing, recording == state::RecordingState::Stopped);
    // The callbacks go by position: open the replay, mark the moment, save the last seconds. The
    // last one uses `rt_.clip_writer`, which `set_up` makes before it calls this method.
    register_hotkeys(*rt_.state,
                     {[this] { open_replay_hotkey(); }, [this] { mark_moment("the hotkey"); },
                      [this] { (void)clips::save_last_seconds(rt_.clip_writer->parts(), "the hotkey"); }},
                     *desktop_);
    rt_.clip_notices->connect({
        .send_event = [this](const nlohmann::json& payload) { post([this, payload] { emit("quick-clip", payload); }); },
        .set_tooltip = closing::tooltip_setter(rt_.closing),
        .normal_tooltip = closing::normal_tooltip_reader(rt_.closing),
    });
}

// Returns at once without a tray or an updater. The posted menu pass uses `tray_` unchecked: it
// was tested here, and the shell doesn't reset it afterwards.
void Shell::start_tray_status() {
    if (!tray_ || !rt_.updates) return;
    TrayStatusTask::Hooks hooks{
        .status = [updates = rt_.updates] { return update::status(*updates); },
        .apply_menu = [this](const tray::StatusPass& pass) { post([this, pass] { tray_->apply_status(pass); }); }};
    auto task = std::make_shared<TrayStatusTask>(std::move(hooks), rt_.closing);
    rt_.chores.start("tray-status", [task](std::stop_token stop) { tray_status_task(std::move(stop), *task); });
}

// The pending quit is called off first, so that its waiting chore finds its number no longer
// valid, and the tooltip drops the quit text. A window that already exists is only brought
// forward; building and numbering happen just for a new one.
void Shell::show_viewer() {
    if (rt_.closing->cancel_pending_quit() != 0) {
        state::write_log_line("The viewer was opened again: not quitting after all");
        set_tooltip(closing::tray_tooltip(*rt_.closing));
    }
    if (window_) {
        window_->present();
        return;
    }
    if (!desktop_) return;
    ViewerSetup setup;
    // Without a running server the port keeps the default of `ViewerSetup`.
    if (rt_.server) setup.port = rt_.server->port();
    setup.website_data = rt_.state->data_dir / "webview";
    setup.command = [this](const std::string& name, const nlohmann::json& args) -> Result<std::string> {
        auto answer = command(name, args);
        if (!answer) return fail(answer.error());
        return json::dump(*answer);
    };
    setup.close_requested = [this] { close_requested(); };
    setup.test_script = page_test_script();
    // An icon that is missing or can't be decompressed doesn't stop the window from opening.
    if (const auto* icon = server::find_viewer_file("/app-icon.svg"))
        if (auto svg = server::decompress_viewer_file(*icon)) setup.icon_svg = std::move(*svg);
    setup.icon_unreadable = [this](const std::string& why) {
        if (std::exchange(icon_unreadable_said_, true)) return;
        state::write_log_line("The window's icon is unavailable: " + why);
    };
    window_ = desktop_->open_viewer(std::move(setup));
    // The number goes up before `watch_cover`, which captures it. The first window is 1; once it
    // is destroyed and another is built, that one is 2, and callbacks holding 1 no longer match.
    ++window_number_;
    watch_cover();
    window_->present();
}

// Needs a window, and returns without watching when that has no X window id. Reports come from the
// chore's thread and are posted; one about window 1 that arrives when window 2 is up is dropped,
// so the new page doesn't hear about the old window.
void Shell::watch_cover() {
    const auto xid = window_->x_window();
    if (xid == 0) return;
    const auto number = window_number_;
    auto report = [this, number](bool covered) {
        post([this, number, covered] {
            if (window_ && window_number_ == number) emit("covered", covered);
        });
    };
    rt_.chores.start(
        "viewer-covered",
        [display = rt_.display.name, xid, report](std::stop_token stop) {
            watch_covered(std::move(stop), display, xid, report);
        },
        "Couldn't watch whether the viewer is covered: {}");
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    if (window_) window_->emit(event, json::dump(payload));
}

// Later `emit` calls do nothing until `show_viewer` builds a new window with a new number.
void Shell::destroy_window() { window_.reset(); }

// Arguments are checked before anything is acted on; a bad argument or an unknown name comes back
// as an error. Commands with nothing to tell answer with JSON null.
Result<nlohmann::json> Shell::command(const std::string& name, const nlohmann::json& args) {
    if (name == "api_base") {
        // Falls back to the port in the start-up settings while there is no server.
        const auto port = rt_.server ? rt_.server->port() : rt_.state->startup_settings.port;
        return nlohmann::json(fmt::format("http://127.0.0.1:{}", port));
    }
    // Reads and clears the flag in one step, so one press of the hotkey is answered with true
    // once.
    if (name == "take_instant_replay") return nlohmann::json(rt_.state->instant_replay_asked.exchange(false));
    if (name == "close_question_shown") {
        // The page reports the number it got with `close-requested`; the chore in
        // `ask_about_closing` is waiting for it.
        auto question = unsigned_arg(args, "question");
        if (!question) return fail(invalid_args("close_question_shown", "question"));
        rt_.closing->question_shown(*question);
        return nlohmann::json();
    }
    if (name == "close_window") {
        if (!args.is_object() || !args.contains("choice") || !args["choice"].is_string())
            return fail(invalid_args("close_window", "choice"));
        if (!args.contains("remember") || !args["remember"].is_boolean())
            return fail(invalid_args("close_window", "remember"));
        auto answered =
            closing::answer_close(*rt_.state, args["choice"].get<std::string>(), args["remember"].get<bool>());
        // When the answer is refused, the page gets the error and the window stays open.
        if (!answered) return fail(answered.error());
        // The page's answer must reach it before its window goes.
        post([this, action = *answered] { act_on_close(action); });
        return nlohmann::json();
    }
    // Text arguments that are missing or aren't strings become empty instead of failing. Null
    // means that there was no window or that no path came back.
    if (name == "save_file") {
        auto text = [&args](const char* key) {
            return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                                   : std::string();
        };
        if (!window_) return nlohmann::json(nullptr);
        const auto path = window_->ask_save_path(text("defaultName"), text("filterName"), text("extension"));
        return path ? nlohmann::json(*path) : nlohmann::json(nullptr);
    }
    return fail(fmt::format("command {} not found", name));
}

// The setting is read at each request, so a changed choice applies to the next close.
void Shell::close_requested() {
    const auto action = state::read_settings(*rt_.state).close_action;
    if (action == state::CloseAction::Ask) return ask_about_closing();
    act_on_close(action);
}

// `wait_reason` gives a sentence when something must finish before quitting, and nothing
// otherwise. `decide_close` learns only whether there is one, and may answer `QuitWhenIdle` only
// when there is, because that branch dereferences it.
void Shell::act_on_close(state::CloseAction action) {
    auto reason = wait_reason(*rt_.state, calls_.quit_parts());
    switch (closing::decide_close(action, reason.has_value())) {
        case closing::CloseStep::AskViewer:
            return ask_about_closing();
        case closing::CloseStep::ToTray:
            return hide_to_tray();
        case closing::CloseStep::QuitWhenIdle:
            destroy_window();
            return quit_when_idle(std::move(*reason));
        case closing::CloseStep::QuitNow:
            // Hidden and not destroyed, so `window_` stays set while the quit runs.
            if (window_) window_->hide();
            return quit_now();
    }
}

// The window can go to the tray in two ways here: sending the event fails, or the page doesn't
// report the question as shown in time. Both test the window's number first.
void Shell::ask_about_closing() {
    if (!window_) return;
    window_->present();
    const auto question = rt_.closing->ask_question();
    const auto number = window_number_;
    // Whichever of the two below finds the window still up closes it; a window gone (or built anew)
    // meanwhile took the question with it.
    window_->emit("close-requested", json::dump(question), [this, number](Status taken) {
        if (taken || !window_ || window_number_ != number) return;
        state::write_log_line(fmt::format("Couldn't ask in the viewer about closing ({}); it's closed to the tray",
                                          error_text(taken.error())));
        hide_to_tray();
    });
    auto closing = rt_.closing;
    rt_.chores.start("close-question", [this, closing, question, number](std::stop_token stop) {
        // Compares with >= because numbers can be passed over: while waiting for question 4, a
        // report of 5 settles it too.
        const auto shown = [&] { return closing->questions_shown() >= question; };
        const Clock& clock = close_question_clock();
        const auto asked_at = clock.steady_ms();
        while (!shown() && clock.since(asked_at) < kCloseQuestionWait) {
            // A stop during the pause ends the chore without closing the window.
            if (!pause_for(kShownPoll, stop)) return;
        }
        // Looked at once more, since the page's report may have come during the last pause.
        if (shown()) return close_question_shown_in_time();
        post([this, number] {
            // Tested on the main loop, because the window may have gone or been replaced between
            // the timeout and this work.
            if (!window_ || window_number_ != number) return;
            state::write_log_line("The viewer didn't ask about closing; it's closed to the tray");
            hide_to_tray();
        });
    });
}

// The window is destroyed, not hidden, and the next `show_viewer` builds a new one. The exchange
// lets the notice through the first time only; later closes go to the tray without it.
void Shell::hide_to_tray() {
    if (!rt_.closing->notice_shown.exchange(true)) {
        set_tooltip(closing::tray_notice_text(rt_.closing->not_recording.load()));
        auto closing = rt_.closing;
        rt_.chores.start("tray-notice", [closing](std::stop_token stop) {
            // Off the main loop, so it goes through the posting setter on `closing` and not the
            // shell's own. The normal text is worked out after the wait and fits the state at that
            // time.
            if (pause_for(kTrayNoticeTime, stop)) closing->set_tooltip(closing::tray_tooltip(*closing));
        });
    }
    destroy_window();
}

// Waits on a chore until nothing is left to wait for or the quit is called off, as `show_viewer`
// does.
void Shell::quit_when_idle(std::string reason) {
    const auto parts = calls_.quit_parts();
    if (parts.imports) parts.imports->cancel_import();
    // Logged before `begin_pending_quit`, which the text is moved into.
    state::write_log_line(fmt::format("The window was closed: quitting once {}", reason));
    const auto number = rt_.closing->begin_pending_quit(std::move(reason));
    set_tooltip(closing::tray_tooltip(*rt_.closing));
    rt_.chores.start("quit-when-idle", [this, number, parts](std::stop_token stop) {
        auto& closing = *rt_.closing;
        while (closing.is_pending(number) && wait_reason(*rt_.state, parts)) {
            if (!pause_for(kIdleTest, stop)) return;
        }
        // The loop also ends when the quit was called off, and that can still happen after its
        // last test. Taking the pending quit by number settles it: only a chore that gets it goes
        // on to quit.
        if (!closing.take_pending_quit(number)) return;
        state::write_log_line("Quitting now: the window was closed");
        quit_guard(*rt_.state, closing, parts);
    });
}

void Shell::quit_now() {
    state::write_log_line("Quitting: the window was closed");
    // `quit_guard` runs on a chore so that the main loop stays free. Its parts are fetched when
    // the chore runs, while `quit_when_idle` fetches them before it starts waiting.
    rt_.chores.start("quit",
                     [this](std::stop_token) { quit_guard(*rt_.state, *rt_.closing, calls_.quit_parts()); });
}

// A page that doesn't exist yet can't receive an event. The flag is therefore set before the
// window is built, and the new page collects it with `take_instant_replay`; an open page gets the
// event directly.
void Shell::open_replay_hotkey() {
    if (!window_) {
        rt_.state->instant_replay_asked = true;
        return show_viewer();
    }
    show_viewer();
    emit("instant-replay");
}

// `source` is wording for the log and the bookmark, such as "the hotkey" or "the tray". While
// recording is stopped, no bookmark is made and the notice says so.
void Shell::mark_moment(std::string_view source) {
    if (state::recording_state(*rt_.state) == state::RecordingState::Stopped) {
        state::write_log_line(fmt::format("Not marking this moment ({}): recording is stopped", source));
        return show_notice_for("Tickreel isn't recording, so nothing was marked. Right-click it for Start recording",
                               kMarkNoticeTime);
    }
    const auto appended = server::record_bookmark(*rt_.game_events, source);
    // The notice still says that the moment is marked, followed by the refusal's own sentence.
    if (auto unwritten = storage::unwritten_refusal(*rt_.game_events, appended))
        return show_notice_for(fmt::format("Tickreel: moment marked. {}", unwritten->body), kMarkNoticeTime);
    show_notice_for("Tickreel: moment marked, the minute around it is being saved", kMarkNoticeTime);
}

// Shows the text as the tray's tooltip for `time`, then puts back the text that is right by then.
// If the chore is stopped early, the tooltip is left as it is.
void Shell::show_notice_for(std::string text, std::chrono::milliseconds time) {
    if (!tray_) return;
    set_tooltip(text);
    auto closing = rt_.closing;
    rt_.chores.start("tray-notice", [closing, time](std::stop_token stop) {
        if (pause_for(time, stop)) closing->set_tooltip(closing::tray_tooltip(*closing));
    });
}

// Takes the same two paths as `open_replay_hotkey`: set the flag before a new window is built, or
// send the event to the one that is open.
void Shell::open_asked(std::atomic<bool>& asked, std::string_view event) {
    if (!window_) {
        asked = true;
        return show_viewer();
    }
    show_viewer();
    emit(event);
}

void Shell::set_tray_visible(bool visible) {
    post([this, visible] {
        if (tray_) tray_->set_visible(visible);
    });
}

// False covers both no window and a hidden one. The shared promise lets the loop answer after the
// caller has given up. The caller's thread blocks, so it mustn't be the main loop's.
std::optional<bool> Shell::viewer_shown() {
    auto shown = std::make_shared<std::promise<bool>>();
    auto answer = shown->get_future();
    post([this, shown] { shown->set_value(window_ && window_->visible()); });
    if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// An id that matches nothing here is ignored.
void Shell::menu_chosen(const std::string& id) {
    const auto source = "the tray";
    if (id == "open") return show_viewer();
    if (id == "mark") return mark_moment(source);
    if (id == "pause") {
        // The target comes from the entry's own text, so a click does what the menu said when it
        // was chosen; "stop" below works the same way. Both need `tray_` to be set.
        return state::set_recording(*rt_.state, *rt_.tray_refresh, tray::pause_entry_target(tray_->entry_text("pause")),
                                    source);
    }
    if (id == "stop") {
        return state::set_recording(*rt_.state, *rt_.tray_refresh, tray::stop_entry_target(tray_->entry_text("stop")),
                                    source);
    }
    if (id == "clips") return open_clips_folder();
    if (id == "autostart") return autostart::switch_from_tray(*rt_.state, *rt_.autostart);
    if (id == "feedback") return open_asked(rt_.state->feedback_asked, "feedback");
    if (id == "update") return open_asked(rt_.state->update_asked, "update-open");
    if (id == "quit") return calls_.choose_quit();
    if (id == "diagnostics") return copy_diagnostics();
}

void Shell::open_clips_folder() {
    const std::string folder = folders::read_folder(rt_.state->clips_dir).string();
    // The opener is watched for failing on a job thread: the main loop must not wait for it.
    (void)rt_.route_jobs->submit([folder, late_opens = rt_.late_opens] {
        // One phrase serves both the failure's log line and the watch on a late opener.
        const std::string what = fmt::format("open the clips folder {}", folder);
        std::optional<platform::LateOpener> late;
        if (auto opened = platform::open_with_desktop(folder, platform::kOpenerVerdict, &late); !opened)
            state::write_log_line(fmt::format("Couldn't {}: {}", what, error_text(opened.error())));
        // When the call fills `late`, the opener is handed on to `late_opens`, so this job doesn't
        // have to stay with it.
        if (late) late_opens->watch(std::move(*late), what);
    });
}

// Everything the copy needs is gathered here as functions, and the work itself runs on a chore.
void Shell::copy_diagnostics() {
    diagnostics::TrayCopy copy;
    copy.report = calls_.diagnostics_text;
    copy.copy = clipboard();
    copy.set_tooltip = closing::tooltip_setter(rt_.closing);
    copy.normal_tooltip = closing::normal_tooltip_reader(rt_.closing);
    rt_.chores.start("copy-diagnostics", [copy](std::stop_token stop) mutable {
        // Set inside the chore because the stop token exists only there, which is why the lambda
        // is mutable; a stop cuts the waits short.
        copy.wait = [stop](std::chrono::milliseconds time) { return pause_for(time, stop); };
        diagnostics::copy_report_from_tray(copy);
    });
}

}  // namespace tickreel::main
