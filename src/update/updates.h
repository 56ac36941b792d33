// The update subsystem's own state: the update slot behind its mutex, the check lock, the updater made
// once at start, the program file being replaced, the hooks into the shell and the other jobs, and the
// threads it starts (check loop, downloads, installs). Made once by the start-up code.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/named_thread.h"
#include "base/thread_set.h"
#include "export/job.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/storage/marks.h"
#include "update/release.h"
#include "update/status.h"
#include "update/updater.h"

namespace tickreel::update {

// What the update steps reach outside this subsystem. The shell fills the window and tray hooks when it
// runs; start-up fills the others. An unset hook is work this run doesn't have: not running, or skipped.
struct Hooks {
    std::function<void(bool)> set_tray_visible;
    // Whether the viewer window exists and shows; none while the shell isn't there.
    std::function<std::optional<bool>()> viewer_shown;
    // A quit waits for work to end (the window was closed with quitting chosen).
    std::function<bool()> quit_pending;
    // Ends this process through the quit path (the way SIGTERM does).
    std::function<void()> quit;
    // Told each step of writing the new program file (the test program stops an install there).
    std::function<void(std::string_view step)> install_step;
};

// The running program's file and how it was started.
struct Program {
    std::filesystem::path path;     // from /proc/self/exe; empty when unknown
    bool portable = true;           // no file named "uninstall" beside the program (or no path)
    std::vector<std::string> args;  // the start arguments, program path first
};

// Reads the program's path once and whether the copy is installed.
Program program_at_start(std::vector<std::string> args);

// The update slot.
struct Slot {
    UpdateStatus status;
    std::optional<std::int64_t> tried_for;
    std::optional<Release> offered;
    std::optional<std::string> downloaded;
    std::int64_t last_check_ms = 0;
    std::optional<bool> last_check_ok;
    std::uint64_t generation = 0;
    // The running download's cancel flag; empty when none runs.
    std::shared_ptr<std::atomic<bool>> download;
};

class Updates {
public:
    // `exports` is the export slot, whose job an install waits for or cancels; `hooks` are what the update
    // steps ask of the rest of the program, given once here.
    Updates(std::shared_ptr<state::AppState> state, std::shared_ptr<state::FootageGate> gate,
            std::shared_ptr<export_::Exports> exports, Program program, std::shared_ptr<storage::Encounters> encounters,
            const Clock& clock, Hooks hooks = {});
    // Stops the check loop and downloads, and waits for them.
    ~Updates();
    void stop();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    state::AppState& app() const { return *state_; }
    state::FootageGate& gate() const { return *gate_; }
    export_::Exports& exports() const { return *exports_; }
    const Program& program() const { return program_; }
    const Clock& clock() const { return clock_; }
    std::int64_t now_ms() const { return clock_.wall_ms(); }

    // Runs `f` with the slot locked; `f` takes no other lock. The footage gate learns at once whether an
    // update is now under way, so that work refused meanwhile is refused from the download's start.
    template <typename F>
    auto with_slot(F&& f) {
        std::lock_guard lock(slot_lock_);
        const ShowUnderway show{*this};
        return f(slot_);
    }
    template <typename F>
    auto with_slot(F&& f) const {
        std::lock_guard lock(slot_lock_);
        return f(static_cast<const Slot&>(slot_));
    }

    // Held for a check's whole length: one check at a time.
    std::mutex check_lock;

    // Set once at start; null when the updater couldn't be made.
    std::shared_ptr<const Updater> updater() const;
    void set_updater(std::shared_ptr<const Updater> updater);

    const Hooks& hooks() const { return hooks_; }

    // A raid or boss instance entered and not left.
    bool instance_open() const;

    // Starts a thread of this subsystem; false when none could be had (logged).
    bool start_task(std::string name, NamedThread::Body body);

    // The start had "--minimized" when the waiting version installs at start.
    std::atomic<bool> started_minimized{false};

private:
    struct ShowUnderway {
        Updates& updates;
        ~ShowUnderway() { updates.show_underway(); }
    };
    void show_underway();

    std::shared_ptr<state::AppState> state_;
    std::shared_ptr<state::FootageGate> gate_;
    std::shared_ptr<export_::Exports> exports_;
    const Program program_;
    std::shared_ptr<storage::Encounters> encounters_;
    const Clock& clock_;
    mutable std::mutex slot_lock_;
    Slot slot_;
    mutable std::mutex parts_lock_;
    std::shared_ptr<const Updater> updater_;
    const Hooks hooks_;
    ThreadSet tasks_;
};

// The initial slot status: idle with a site origin, else unavailable with its failure.
UpdateStatus initial_status();

// The status as everybody outside this subsystem sees it.
UpdateStatus status(const Updates& updates);

// The settings' texts added; a ready or preparing release shown as available where it won't install on
// quit (portable copy, or installUpdates "ask").
UpdateStatus status_view(UpdateStatus status, const state::Config& settings, bool portable);

// An available status describing `release`.
UpdateStatus release_info(const Release& release, std::optional<std::int64_t> checked_ms);

// While the state is downloading or installing.
bool is_installing(const Updates& updates);

// Logs through the program's log.
void log(std::string_view line);

}  // namespace tickreel::update
