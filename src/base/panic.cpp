/*
 * A caught failure is turned into text by message_of and passed through report to the one
 * installed hook, on the thread that failed. The two hook pointers are atomics shared by every
 * thread. The name and the in-hook flag are kept per thread, so they need no lock.
 */
#include "base/panic.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tickreel::panic {

namespace {

constexpr std::size_t kNameBuffer = 64;

std::atomic<Hook> g_hook{nullptr};
std::atomic<ThreadStartHook> g_thread_start_hook{nullptr};

thread_local bool t_in_hook = false;
// Zero-filled for every thread, so a signal handler reads "" for a thread nobody named.
thread_local char t_name[kNameBuffer];

}  // namespace

Hook set_hook(Hook hook) { return g_hook.exchange(hook); }

void report(std::optional<std::string> message, std::source_location where) {
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // hook in between.
    Hook hook = g_hook.load();
    if (!hook || t_in_hook) return;
    t_in_hook = true;
    try {
        hook(Report{std::move(message), location_text(where), this_thread_name()});
    } catch (...) {
        // The hook's own failure must not replace the one being reported.
    }
    t_in_hook = false;
}

std::optional<std::string> message_of(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {}
    return std::nullopt;
}

std::string location_text(const std::source_location& where) {
    std::string_view file = where.file_name();
    // The last "/src/" counts, and src + 1 drops its leading slash too: "/a/src/base/x.cpp"
    // becomes "src/base/x.cpp".
    if (auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    while (file.starts_with("../")) file.remove_prefix(3);
    return std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void name_this_thread(std::string_view name) {
    // At most 63 bytes are kept, which leaves room for the terminating zero.
    const std::size_t n = std::min(name.size(), kNameBuffer - 1);
    std::memcpy(t_name, name.data(), n);
    t_name[n] = '\0';
}

void mark_main_thread() { name_this_thread("main"); }

std::string this_thread_name() { return t_name[0] ? std::string(t_name) : std::string("unnamed"); }

const char* this_thread_name_for_signal() { return t_name[0] ? t_name : "unnamed"; }

void set_thread_start_hook(ThreadStartHook hook) { g_thread_start_hook = hook; }

void on_thread_start(std::string_view name) {
    // Named before the hook runs, so the hook can already read the name.
    name_this_thread(name);
    if (auto hook = g_thread_start_hook.load()) hook();
}

}  // namespace tickreel::panic
