/*
 * Runs the main thread's GLib loop, loading the desktop first when a display is named. Work for
 * the loop is put on the heap, queued in the default context, run once and freed. Quit signals
 * reach the stored handler through the same context, and exit queues its stop like other work.
 */
#include "app/main_loop.h"

#include <csignal>

#include <glib-unix.h>

namespace tickreel::main {

namespace {

gboolean run_work(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Removing the source after one run makes GLib call free_work on the function.
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_signal(gpointer data) {
    auto* handler = static_cast<std::function<void()>*>(data);
    if (*handler) (*handler)();
    return G_SOURCE_CONTINUE;
}

}  // namespace

MainLoop::MainLoop(const std::string& display) {
    if (!display.empty()) {
        auto desktop = load_desktop();
        if (desktop) desktop_ = std::move(*desktop);
        if (!desktop) no_desktop_reason_ = error_text(desktop.error());
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
}

MainLoop::MainLoop(std::unique_ptr<Desktop> desktop)
    : loop_(g_main_loop_new(nullptr, FALSE)), desktop_(std::move(desktop)) {}

// The signal sources live in the default context, which outlives this loop: left there, a later signal
// would call a handler that no longer exists.
MainLoop::~MainLoop() {
    for (const unsigned id : signal_sources_) g_source_remove(id);
    g_main_loop_unref(loop_);
}

void MainLoop::on_quit_signal(std::function<void()> handler) {
    quit_handler_ = std::move(handler);
    // The sources point at quit_handler_ itself, so replacing its content is enough; a second pair
    // would call it twice per signal.
    if (!signal_sources_.empty()) return;
    signal_sources_.push_back(g_unix_signal_add(SIGINT, on_signal, &quit_handler_));
    signal_sources_.push_back(g_unix_signal_add(SIGTERM, on_signal, &quit_handler_));
}

int MainLoop::run() {
    g_main_loop_run(loop_);
    return code_.load();
}

void MainLoop::exit(int code) {
    // Stored before the stop is queued, so run reads this code once the loop ends. Because the
    // stop is queued, an exit asked for before run still takes effect; a direct quit would be
    // lost.
    code_.store(code);
    invoke([loop = loop_] { g_main_loop_quit(loop); });
}

void MainLoop::invoke(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)), free_work);
}

}  // namespace tickreel::main
