// The panic hook: every panic of the run, on any thread, becomes a crash record kept in memory and written
// to crash.json at once, with one line in app.log. Fatal signals and std::terminate end up here too.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "diagnostics/crash_record.h"

namespace tickreel::crashreport {

// Takes private text out of a panic's thread, message and location.
using Redact = std::function<std::string(std::string_view)>;

struct RememberedCrash {
    std::optional<Crash> first;
    std::optional<Crash> last;
    std::uint32_t later = 0;
    bool survived = false;
};

// Installs the hook for the rest of the run, keeping the data folder and the redaction, and the fatal
// signal and terminate handlers that feed it. The calling thread counts as "main".
void install_panic_hook(std::filesystem::path data_dir, Redact redact);

// The hook's body, run on the panicking thread.
void on_panic(const panic::Report& report);

// The record of one panic, redacted, with later 0 and nothing else set.
Crash make_crash(const panic::Report& report, std::int64_t now_ms, pid_t pid, const Redact& redact);

// Adds a panic to the remembered crash: the first becomes `first`, later ones count and replace `last`.
void remember(RememberedCrash& remembered, Crash crash);

// Writes crash.json from the remembered state; nothing when no panic is remembered. Failures are ignored.
void save_remembered_crash(const std::filesystem::path& data_dir, const RememberedCrash& remembered);

// The crash record as crash.json holds it for the remembered state.
std::optional<Crash> remembered_record(const RememberedCrash& remembered);

// "Panic (crash {id}) on thread {t} at {where}: {message}", the message cut to 1024 bytes with "…".
std::string panic_log_text(const Crash& crash);

// The quit step: when a panic is remembered, marks it survived and writes crash.json again.
void mark_survived();

}  // namespace tickreel::crashreport
