/*
 * Reports a fatal signal, then lets it end the process. Installing records the executable's
 * address range and name, stores the writer and only then registers the handler, so a signal
 * arriving right afterwards finds everything in place. The handler formats the location in a
 * buffer on its stack, calls the writer, kills the children and raises the signal again with its
 * default action. Alternate stacks belong to single threads, so threads other than the installing
 * one have to ask for theirs.
 */
#include "platform/fatal_signals.h"

#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/spawn.h"

namespace tickreel::platform {

namespace {

struct FatalSignal {
    int number;
    const char* name;
};
constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"},
}};

std::atomic<FatalSignalWriter> g_writer{nullptr};

// The program's own code, found once at install time: where it is loaded and the name its location shows.
struct ProgramImage {
    std::uintptr_t base = 0;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char name[64] = "?";
};
ProgramImage g_image;

int note_program_image(dl_phdr_info* info, std::size_t, void*) {
    // The first object listed is the executable itself.
    g_image.base = info->dlpi_addr;
    // Starts at the top so that std::min finds the lowest segment; without any PT_LOAD segment the
    // range stays empty and locations come out as "?".
    g_image.start = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        g_image.start = std::min<std::uintptr_t>(g_image.start, info->dlpi_addr + header.p_vaddr);
        g_image.end = std::max<std::uintptr_t>(g_image.end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    // A non-zero result stops dl_iterate_phdr, so the shared libraries that follow don't overwrite
    // the range.
    return 1;
}

void find_program_image() {
    dl_iterate_phdr(note_program_image, nullptr);
    char path[512];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // The name then stays "?", but offsets can still be worked out.
    if (n <= 0) return;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    // Copies at most 63 bytes; the array's last byte is still zero from its initializer, so a
    // longer name is cut but terminated.
    std::strncpy(g_image.name, name, sizeof g_image.name - 1);
}

std::uintptr_t faulting_instruction(void* context) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
    return 0;
#endif
}

// "{executable}+0x{offset}" or "?", built without allocating.
void describe_location(std::uintptr_t address, char* out, std::size_t size) {
    if (address < g_image.start || address >= g_image.end || size < 2) {
        std::strcpy(out, "?");
        return;
    }
    char digits[2 * sizeof(std::uintptr_t) + 1];
    std::size_t count = 0;
    // Digits come out lowest first and are written in reverse below. With base 0x1000 and address
    // 0x12af the offset is 0x2af, stored as "fa2" and shown as "+0x2af". The test for count == 0
    // makes offset 0 give one digit.
    for (std::uintptr_t offset = address - g_image.base; count == 0 || offset != 0; offset >>= 4)
        digits[count++] = "0123456789abcdef"[offset & 0xF];
    std::size_t at = 0;
    auto put = [&](char c) {
        if (at + 1 < size) out[at++] = c;
    };
    for (const char* c = g_image.name; *c; ++c) put(*c);
    put('+');
    put('0');
    put('x');
    while (count > 0) put(digits[--count]);
    out[at] = '\0';
}

const char* signal_name(int number) {
    for (const auto& s : kFatalSignals)
        if (s.number == number) return s.name;
    return "SIGNAL";
}

void on_fatal_signal(int number, siginfo_t*, void* context) {
    const int saved_errno = errno;
    // Fits the longest location: 63 name characters, "+0x", 16 digits and the terminator make 83
    // bytes.
    char location[128];
    describe_location(faulting_instruction(context), location, sizeof location);
    if (auto writer = g_writer.load()) writer(signal_name(number), location);
    kill_all_children();
    // Dies by the same signal once the handler returns: a fault happens again, a sent signal is pending.
    ::signal(number, SIG_DFL);
    ::raise(number);
    errno = saved_errno;
}

// Freed when the thread ends; the stack is switched off first.
struct AlternateStack {
    std::unique_ptr<char[]> memory;
    ~AlternateStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

}  // namespace

void give_thread_alternate_stack() {
    thread_local AlternateStack stack;
    // A second call keeps the stack in use; replacing the memory would free what the kernel still
    // points to.
    if (stack.memory) return;
    const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
    // Left as the system gives it: zeroing it would touch every page of every thread's stack up front.
    stack.memory = std::make_unique_for_overwrite<char[]>(size);
    stack_t alt{};
    alt.ss_sp = stack.memory.get();
    alt.ss_size = size;
    // With the memory dropped, the destructor has nothing to switch off and a later call tries
    // again.
    if (::sigaltstack(&alt, nullptr) != 0) stack.memory.reset();
}

void install_fatal_signal_handlers(FatalSignalWriter writer) {
    find_program_image();
    g_writer = writer;
    give_thread_alternate_stack();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_SIGINFO passes the context the faulting address is read from; SA_ONSTACK switches to the
    // alternate stack, without which an overflowed stack would have no room for the handler.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const auto& s : kFatalSignals) ::sigaction(s.number, &action, nullptr);
}

}  // namespace tickreel::platform
