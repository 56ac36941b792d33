/*
 * Turns panics into a crash record shared by all threads, and keeps its copy on disk up to date.
 * on_panic builds and redacts the record, then merges it under one lock, where it is also saved
 * and handed to the signal code. The log line and the previously installed hook come after that.
 * install_panic_hook has to run first: until then, on_panic and mark_survived do nothing.
 */
#include "diagnostics/crash_hook.h"

#include <unistd.h>

#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "diagnostics/crash_signal.h"
#include "diagnostics/crash_time.h"
#include "platform/fatal_signals.h"
#include "state/core/log.h"

namespace tickreel::crashreport {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMessageBytes = 4096;
constexpr std::size_t kLoggedMessageBytes = 1024;
constexpr const char* kNoMessage = "a panic without a message";

struct Hooked {
    fs::path data_dir;
    Redact redact;
    panic::Hook previous = nullptr;
    std::terminate_handler previous_terminate = nullptr;
    std::mutex lock;
    RememberedCrash remembered;
};

// Null until install_panic_hook runs, and never freed after that.
Hooked* g_hooked = nullptr;
// Set on the thread that holds the remembered-crash lock outside the hook, so a panic there doesn't wait
// on it.
thread_local bool t_holding_lock = false;

// Changes the remembered crash, writes crash.json and prepares it for a fatal signal that may follow.
void with_remembered(const std::function<void(Hooked&)>& change) {
    std::lock_guard hold(g_hooked->lock);
    // Set while the lock is held: on_panic returns early on this thread, where locking the mutex a
    // second time could hang.
    t_holding_lock = true;
    change(*g_hooked);
    save_remembered_crash(g_hooked->data_dir, g_hooked->remembered);
    if (auto record = remembered_record(g_hooked->remembered)) prepare_signal_crash(*record);
    t_holding_lock = false;
}

[[noreturn]] void on_terminate() {
    // Recorded once here; the abort that follows must not record it again.
    note_terminate_recorded();
    auto message = panic::message_of(std::current_exception());
    panic::report(message ? "terminate: " + *message : std::string("terminate called"));
    if (g_hooked && g_hooked->previous_terminate) g_hooked->previous_terminate();
    // Reached when there was no previous handler or it returned, as a terminate handler must not
    // return.
    std::abort();
}

Panic as_panic(const Crash& c) { return {c.id, c.time, c.time_ms, c.thread, c.message, c.location}; }

}  // namespace

// The message is cut before it is redacted, which bounds the text `redact` has to go through. The
// id joins the time and the process, such as 1700000000000-4321, and is what ties the record to
// its log line.
Crash make_crash(const panic::Report& report, std::int64_t now_ms, pid_t pid, const Redact& redact) {
    const std::string message(report.message ? cut_to_bytes(*report.message, kMessageBytes) : kNoMessage);
    Crash c;
    c.id = fmt::format("{}-{}", now_ms, pid);
    c.version = TICKREEL_VERSION;
    c.time = rfc3339_local(now_ms);
    c.time_ms = static_cast<std::uint64_t>(now_ms);
    c.thread = redact(report.thread);
    c.message = redact(message);
    c.location = redact(report.location);
    return c;
}

// After panics A, B and C, `first` is A, `last` is C and `later` is 2.
void remember(RememberedCrash& remembered, Crash crash) {
    if (!remembered.first) {
        remembered.first = std::move(crash);
    } else {
        ++remembered.later;
        remembered.last = std::move(crash);
    }
    // Each new panic takes the mark back, since this one may end the run; mark_survived sets it
    // again at quit.
    remembered.survived = false;
}

std::optional<Crash> remembered_record(const RememberedCrash& remembered) {
    if (!remembered.first) return std::nullopt;
    Crash record = *remembered.first;
    if (remembered.last) record.last = as_panic(*remembered.last);
    record.later = remembered.later;
    record.survived = remembered.survived;
    return record;
}

void save_remembered_crash(const fs::path& data_dir, const RememberedCrash& remembered) {
    auto record = remembered_record(remembered);
    if (!record) return;
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    (void)write_crash_file(data_dir / kCrashFile, *record);
}

std::string panic_log_text(const Crash& crash) {
    std::string_view message = crash.message;
    const bool cut = message.size() > kLoggedMessageBytes;
    if (cut) message = cut_to_bytes(message, kLoggedMessageBytes);
    // read_log_before_crash finds this line at the next start by its "(crash id)" text, so the two
    // formats must change together.
    return fmt::format("Panic (crash {}) on thread {} at {}: {}{}", crash.id, crash.thread, crash.location, message,
                       cut ? "…" : "");
}

void on_panic(const panic::Report& report) {
    if (!g_hooked || t_holding_lock) return;
    const std::int64_t now = SystemClock::instance().wall_ms();
    Crash crash = make_crash(report, now, ::getpid(), g_hooked->redact);
    // Made before the crash is moved into the remembered state below.
    const std::string line = panic_log_text(crash);
    // crash.json comes before the log line, so the record doesn't depend on logging.
    with_remembered([&](Hooked& h) { remember(h.remembered, std::move(crash)); });
    state::try_write_log_line(line);
    if (g_hooked->previous) g_hooked->previous(report);
}

void install_panic_hook(fs::path data_dir, Redact redact) {
    if (g_hooked) return;
    // Lives for the whole run: the hook may run on any thread until the process ends.
    g_hooked = new Hooked{};
    g_hooked->data_dir = std::move(data_dir);
    // An empty redaction becomes one that copies the text, so make_crash can call it without a
    // check.
    g_hooked->redact = redact ? std::move(redact) : Redact([](std::string_view t) { return std::string(t); });
    panic::mark_main_thread();
    // The data folder and the redaction are in place before the hook and handlers are installed,
    // because a panic may use them from that moment on.
    prepare_signal_paths(g_hooked->data_dir);
    g_hooked->previous = panic::set_hook(&on_panic);
    g_hooked->previous_terminate = std::set_terminate(&on_terminate);
    platform::install_fatal_signal_handlers(&write_signal_crash);
    panic::set_thread_start_hook(&platform::give_thread_alternate_stack);
}

void mark_survived() {
    if (!g_hooked) return;
    // Without a remembered panic the flag stays false and no file is written.
    with_remembered([](Hooked& h) { h.remembered.survived = h.remembered.first.has_value(); });
}

}  // namespace tickreel::crashreport
