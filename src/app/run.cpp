#include "app/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/main_loop.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "app/startup.h"
#include "base/error.h"
#include "base/fsutil.h"
#include "base/panic.h"
#include "diagnostics/crash_hook.h"
#include "diagnostics/redact.h"
#include "platform/display.h"
#include "platform/heap.h"
#include "platform/open_files.h"
#include "platform/record_lock.h"
#include "platform/single_instance.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::main {

namespace {

constexpr const char* kVersionText = "Tickreel " TICKREEL_VERSION;
constexpr const char* kUsageText =
    "Usage: tickreel [--minimized] [--headless]\n"
    "       tickreel tickreel://link\n"
    "Records the game window and serves its replay viewer on 127.0.0.1.\n"
    "\n"
    "  --minimized  start without opening the viewer\n"
    "  --headless   run without a window, tray icon or hotkeys\n"
    "  --version    print the version and exit\n"
    "  --help       print this text and exit\n"
    "\n"
    "A tickreel:// link, given alone, is handed to the program that already runs, or opened once it has\n"
    "started; with other arguments it is ignored.\n";

bool has_arg(const std::vector<std::string>& args, const char* wanted) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == wanted) return true;
    return false;
}

std::string working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// A start that ends before the main loop runs says why in a small window where there is a display to show it
// on: a start from the desktop or at login has no terminal. The program ends once it is closed.
void show_on_display(const platform::Display& display, const std::string& sentence) {
    if (display.headless) return;
    auto desktop = load_desktop();
    if (desktop) (*desktop)->show_message(sentence);
}

// The single instance lives in the runtime folder, which another session or a changed XDG_RUNTIME_DIR
// doesn't share: a second copy would then work on the same data folder, sweeping the first one's work
// files. The data folder's own lock, held for the whole run, stops it. None (after saying why) when
// another copy holds it or it can't be taken.
std::optional<platform::UniqueFd> lock_data_folder(const std::filesystem::path& data_dir,
                                                   const platform::Display& display) {
    (void)fsutil::create_dirs(data_dir, fsutil::kPrivateFolder);
    auto lock = platform::try_record_lock(data_dir / "instance.lock");
    if (lock && *lock) return std::move(**lock);
    const std::string sentence =
        lock ? fmt::format("Another copy of Tickreel is running with the data folder {}, so this one ends",
                           data_dir.string())
             : fmt::format("Can't lock the data folder {} ({}), so Tickreel ends", data_dir.string(),
                           error_text(lock.error()));
    std::fprintf(stderr, "%s\n", sentence.c_str());
    // The running copy's log, so its player sees why a start came to nothing.
    if (state::open_log(data_dir / "app.log")) state::write_log_line(sentence);
    show_on_display(display, sentence);
    return std::nullopt;
}

}  // namespace

int run_app(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (has_arg(args, "--version")) {
        std::puts(kVersionText);
        return 0;
    }
    if (has_arg(args, "--help") || has_arg(args, "-h")) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Every connection to the local API and every file holds a descriptor; the desktop's usual 1024
    // would run out long before memory does.
    platform::raise_open_files_limit();
    platform::give_back_large_blocks();
    // From here on every panic, on any thread, leaves crash.json in the data folder.
    // Its private names are collected once, so a panic is redacted without touching a lock or a file.
    crashreport::install_panic_hook(folders::data_dir(),
                                    [names = diagnostics::collect_private_names()](std::string_view text) {
                                        return diagnostics::redact(text, names);
                                    });

    // Made before the single instance, so the instance's thread, which hands later starts to it, ends first.
    Runtime runtime;
    bool handed_over = false;
    auto instance = platform::SingleInstance::claim(platform::instance_dir(), {args, working_folder()}, handed_over);
    if (!instance) {
        const std::string failure = fmt::format("error while starting Tickreel: {}", error_text(instance.error()));
        std::fprintf(stderr, "%s\n", failure.c_str());
        // A start that can't be built is a crash like any other: its marker tells the next start of it.
        panic::report(failure);
        return 101;
    }
    if (handed_over) return 0;
    runtime.display = platform::display_at_start(has_arg(args, "--headless"));
    auto data_lock = lock_data_folder(folders::data_dir(), runtime.display);
    if (!data_lock) return 1;

    runtime.args = args;
    MainLoop loop(runtime.display.headless ? std::string() : runtime.display.name);
    runtime.no_desktop_reason = loop.no_desktop_reason();
    runtime.exit_program = [&loop](int code) { loop.exit(code); };
    if (loop.has_gtk()) runtime.shell = std::make_unique<Shell>(runtime, loop, shell_calls(runtime));
    loop.on_quit_signal([&runtime] { choose_quit(runtime); });
    if (!set_up(runtime)) {
        // The threads started before the failure run until told to stop; joining them unasked would hang.
        if (!stop_all(runtime)) std::_Exit(101);
        return 101;
    }
    // The start's reading leaves freed pages behind; the program then runs on far less.
    platform::give_back_free_memory();
    if (runtime.ended_by_link) return 0;
    auto second_start = [&runtime](platform::SecondStart start) {
        MainLoop::invoke([&runtime, start = std::move(start)] { on_second_start(runtime, start); });
    };
    if (!(*instance)->serve(second_start)) state::write_log_line("Can't listen for later starts of the program");

    const int code = loop.run();
    // Work that didn't end within the quit's wait is cut short by the end of the process, which must
    // not wait for it while tearing the rest down.
    if (!quit(runtime)) std::_Exit(code);
    return code;
}

}  // namespace tickreel::main
