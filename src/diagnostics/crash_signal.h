// The crash record of a fatal signal, written from the signal handler with async-signal-safe calls only:
// everything it needs (the paths, the version, the process id, the time zone offset, the remembered
// crash's first panic) is prepared ahead in fixed memory.
#pragma once

#include <filesystem>

#include "diagnostics/crash_record.h"

namespace tickreel::crashreport {

// Keeps the data folder's crash.json paths and the process's fixed facts. Call once before the handlers.
void prepare_signal_paths(const std::filesystem::path& data_dir);

// Keeps the remembered crash as crash.json holds it, so that a fatal signal after it is added as its
// "last" panic.
void prepare_signal_crash(const Crash& remembered);

// The panic being recorded came through std::terminate: the abort that follows isn't recorded again.
void note_terminate_recorded();

// The handler's writer: crash.json (through crash.json.tmp) and the "Panic (crash …)" line in app.log.
void write_signal_crash(const char* signal_name, const char* location);

}  // namespace tickreel::crashreport
