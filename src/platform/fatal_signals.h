// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): a handler on the failing thread's alternate
// stack tells the program's writer, ends the children, then lets the signal kill the process as it would
// have without the handler.
#pragma once

namespace tickreel::platform {

// Called from the handler, on the failing thread: it may do async-signal-safe work only. `signal_name` is
// "SIGSEGV" and the like; `location` is "{executable}+0x{offset}" of the faulting instruction, or "?" when
// it lies outside the program's own code.
using FatalSignalWriter = void (*)(const char* signal_name, const char* location);

// Installs the handlers and gives the calling thread its alternate stack. Call once, early.
void install_fatal_signal_handlers(FatalSignalWriter writer);

// Gives the calling thread an alternate signal stack of its own (kept until the thread ends), so that a
// stack overflow still reaches the handler.
void give_thread_alternate_stack();

}  // namespace tickreel::platform
