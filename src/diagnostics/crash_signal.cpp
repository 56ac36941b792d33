/*
 * Writes crash.json and a log line from inside a fatal signal handler. Because a handler can't
 * count on the heap or the C library's locks, the work is split: the prepare functions run
 * beforehand in normal code and leave paths, process id, time offset and the earlier crash's JSON
 * in globals. write_signal_crash then joins these with the new panic in fixed buffers and hands
 * them to plain system calls. The JSON is put together by hand and must keep the keys and layout
 * that crash_record.cpp writes and reads.
 */
#include "diagnostics/crash_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/panic.h"
#include "base/write_all.h"
#include "diagnostics/crash_time.h"
#include "state/core/log.h"

namespace tickreel::crashreport {

namespace {

constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kTextBytes = 32 * 1024;

char g_crash_path[kPathBytes];
char g_tmp_path[kPathBytes];
char g_pid[24];
// Worked out beforehand, since the C library's local time functions may take locks. The handler
// uses this value even if the zone's offset has changed since.
std::atomic<int> g_offset_seconds{0};
std::atomic<bool> g_terminate_recorded{false};
// Set once and never cleared: g_record and g_line are only appended to, so a second pass would add
// to the first one's text.
std::atomic<bool> g_writing{false};

// The remembered crash's text up to its "later" member, and its count of later panics. Replaced whole and
// never freed: the handler may be reading the old one.
struct Prepared {
    std::string head;
    std::uint32_t later = 0;
};
std::atomic<const Prepared*> g_prepared{nullptr};

// Text built in a fixed buffer; what doesn't fit is dropped.
class Text {
public:
    void add(const char* s) {
        while (*s) put(*s++);
    }
    void add(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(s[i]);
    }
    void add_number(std::uint64_t v) {
        char digits[24];
        // Digits come out lowest first and are put in reverse: 305 is stored as 5, 0, 3. The do
        // loop gives 0 its one digit, and 24 places are enough for the 20 digits of the largest
        // value.
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
    void add_json_string(const char* s) {
        put('"');
        for (; *s; ++s) {
            const auto c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                put('\\');
                put(static_cast<char>(c));
            } else if (c < 0x20) {
                add("\\u00");
                put("0123456789abcdef"[c >> 4]);
                put("0123456789abcdef"[c & 0xF]);
            } else {
                put(static_cast<char>(c));
            }
        }
        put('"');
    }
    const char* data() const { return buf_; }
    std::size_t size() const { return size_; }

private:
    void put(char c) {
        if (size_ < sizeof buf_) buf_[size_++] = c;
    }
    char buf_[kTextBytes];
    std::size_t size_ = 0;
};

// The handler's buffers: in static memory, since the alternate stack is small.
Text g_record;
Text g_line;

void copy_path(char* out, const std::string& path) {
    std::strncpy(out, path.c_str(), kPathBytes - 1);
    // strncpy leaves out the terminator when the path fills the buffer.
    out[kPathBytes - 1] = '\0';
}

// The thread and location are borrowed pointers and must stay valid until the log line is built;
// the other texts are stored inside.
struct SignalPanic {
    char id[48];
    char time[48];
    std::uint64_t time_ms;
    const char* thread;
    char message[48];
    const char* location;
};

// Ends without a comma or line break, so the caller can close the object directly after it.
void add_panic_members(Text& t, const SignalPanic& p, const char* indent) {
    t.add(indent), t.add("\"id\": "), t.add_json_string(p.id), t.add(",\n");
    t.add(indent), t.add("\"time\": "), t.add_json_string(p.time), t.add(",\n");
    t.add(indent), t.add("\"timeMs\": "), t.add_number(p.time_ms), t.add(",\n");
    t.add(indent), t.add("\"thread\": "), t.add_json_string(p.thread), t.add(",\n");
    t.add(indent), t.add("\"message\": "), t.add_json_string(p.message), t.add(",\n");
    t.add(indent), t.add("\"location\": "), t.add_json_string(p.location);
}

// Without a remembered crash this panic becomes the record itself. Otherwise the first crash stays
// on top, and this one goes into "last" with the count raised: a remembered later of 2 is written
// as 3.
void build_record(const SignalPanic& p) {
    const Prepared* first = g_prepared.load();
    if (!first) {
        g_record.add("{\n");
        g_record.add("  \"id\": "), g_record.add_json_string(p.id), g_record.add(",\n");
        g_record.add("  \"version\": \"" TICKREEL_VERSION "\",\n");
        g_record.add("  \"time\": "), g_record.add_json_string(p.time), g_record.add(",\n");
        g_record.add("  \"timeMs\": "), g_record.add_number(p.time_ms), g_record.add(",\n");
        g_record.add("  \"thread\": "), g_record.add_json_string(p.thread), g_record.add(",\n");
        g_record.add("  \"message\": "), g_record.add_json_string(p.message), g_record.add(",\n");
        g_record.add("  \"location\": "), g_record.add_json_string(p.location), g_record.add(",\n");
        g_record.add("  \"later\": 0\n}");
        return;
    }
    // The head already ends with a comma and a line break, so "later" follows straight on.
    g_record.add(first->head.data(), first->head.size());
    g_record.add("  \"later\": "), g_record.add_number(first->later + 1ULL), g_record.add(",\n");
    g_record.add("  \"last\": {\n");
    add_panic_members(g_record, p, "    ");
    g_record.add("\n  }\n}");
}

void build_log_line(const SignalPanic& p, std::int64_t now_ms, int offset) {
    char stamp[40];
    const std::size_t n = format_log_stamp(stamp, sizeof stamp, now_ms, offset);
    g_line.add(stamp, n);
    // The "(crash id)" part has to keep this exact form: the log reader and is_panic_line find a
    // crash's line by it.
    g_line.add(" Panic (crash "), g_line.add(p.id), g_line.add(") on thread "), g_line.add(p.thread);
    g_line.add(" at "), g_line.add(p.location), g_line.add(": "), g_line.add(p.message), g_line.add("\n");
}

void fill_id(SignalPanic& p) {
    Text id;
    id.add_number(p.time_ms);
    id.add("-");
    id.add(g_pid);
    const std::size_t n = std::min(id.size(), sizeof p.id - 1);
    std::memcpy(p.id, id.data(), n);
    p.id[n] = '\0';
}

}  // namespace

// Has to run before a signal can be recorded: until then the paths are empty and no file can be
// opened. The temporary file sits beside its target so that the rename stays within one file
// system and replaces it in one step.
void prepare_signal_paths(const std::filesystem::path& data_dir) {
    copy_path(g_crash_path, (data_dir / kCrashFile).string());
    copy_path(g_tmp_path, (data_dir / kCrashFile).string() + ".tmp");
    std::snprintf(g_pid, sizeof g_pid, "%d", static_cast<int>(::getpid()));
    g_offset_seconds = local_offset_seconds(SystemClock::instance().wall_ms());
}

// Clearing the optional members makes "later" the last one in the text, so everything before it
// can be reused as it is.
void prepare_signal_crash(const Crash& remembered) {
    Crash first = remembered;
    first.later = 0;
    first.last.reset();
    first.survived = false;
    first.log.clear();
    std::string text = crash_file_text(first);
    // Quotes inside a message are escaped in JSON, so this pattern can only match the real key.
    // The count travels separately because the handler has to raise it.
    auto* prepared = new Prepared{text.substr(0, text.rfind("  \"later\": ")), remembered.later};
    // Stored only when complete, so a handler sees either the old text or the new one, never a
    // half-built one.
    g_prepared.store(prepared);
}

void note_terminate_recorded() { g_terminate_recorded = true; }

void write_signal_crash(const char* signal_name, const char* location) {
    // After a recorded terminate, the abort that usually follows raises a signal of its own, which
    // would count the same crash twice. The exchange lets only the first thread in when several
    // fault together.
    if (g_terminate_recorded.load() || g_writing.exchange(true)) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    const int offset = g_offset_seconds.load();
    SignalPanic p{};
    p.time_ms = static_cast<std::uint64_t>(now_ms);
    // The id is built from time_ms, so that has to be set first.
    fill_id(p);
    format_rfc3339(p.time, sizeof p.time, now_ms, offset);
    p.thread = panic::this_thread_name_for_signal();
    std::strcpy(p.message, "Fatal signal ");
    // The prefix takes 13 of the 48 bytes, which leaves 34 for the signal's name and one for the
    // terminator.
    std::strncat(p.message, signal_name, sizeof p.message - std::strlen(p.message) - 1);
    p.location = location;

    build_record(p);
    // Neither through a link nor into a FIFO: a handler that blocked would leave no record at all.
    const int fd = ::open(g_tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, fsutil::kPrivateFile);
    // If the file can't be opened, the old crash.json stays as it is and the log line below is
    // still tried.
    if (fd >= 0) {
        (void)write_all(fd, std::string_view(g_record.data(), g_record.size()));
        ::close(fd);
        ::rename(g_tmp_path, g_crash_path);
    }
    build_log_line(p, now_ms, offset);
    const int log = state::log_descriptor();
    if (log >= 0) (void)write_all(log, std::string_view(g_line.data(), g_line.size()));
}

}  // namespace tickreel::crashreport
