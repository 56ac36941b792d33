#include "state/event_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <mutex>
#include <string_view>

#include "base/clock.h"
#include "base/fsutil.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/app_state.h"
#include "state/log.h"

namespace tickreel::state {

namespace {

constexpr std::int64_t kRepeatAgeMs = 240'000;

bool has_integer_ts(const nlohmann::json& event) {
    auto it = event.find("ts");
    if (it == event.end() || !it->is_number_integer()) return false;
    return !it->is_number_unsigned() ||
           it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A crash in the middle of an append leaves a line without its line feed; the next event must not
// be glued to it.
void end_last_line(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') write_all(fd, "\n");
}

}  // namespace

std::int64_t event_ts(const nlohmann::json& event) {
    if (!event.is_object() || !has_integer_ts(event)) return 0;
    return event.at("ts").get<std::int64_t>();
}

std::string event_line(const nlohmann::json& event) { return json::dump(event, json::Layout::compact); }

platform::UniqueFd open_append(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd) end_last_line(fd.get());
    return fd;
}

JournalRead read_events(const std::filesystem::path& path) {
    JournalRead out;
    auto text = fsutil::read_file(path, std::size_t{1} << 30);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        auto value = json::parse(line, {.duplicates = json::Duplicates::keep_last});
        if (!value || !value->is_object()) {
            ++out.bad_lines;
            continue;
        }
        if (event_ts(*value) > 0) out.events.push_back(std::move(*value));
    }
    return out;
}

EventJournal load_event_journal(const std::filesystem::path& path) {
    EventJournal journal;
    journal.path = path;
    auto read = read_events(path);
    journal.events = std::move(read.events);
    journal.skipped_lines = read.bad_lines;
    journal.file = open_append(path);
    return journal;
}

void append_event(EventJournal& journal, nlohmann::json event, std::int64_t now) {
    if (!event.is_object()) return;
    if (!has_integer_ts(event)) event["ts"] = now;
    if (journal.file) write_all(journal.file.get(), event_line(event) + "\n");
    journal.events.push_back(std::move(event));
}

void repeat_stale_states(AppState& state, std::int64_t now) {
    std::vector<nlohmann::json> repeats;
    {
        std::lock_guard lock(state.latest_states_lock);
        for (auto& [type, event] : state.latest_states) {
            if (!event.is_object() || now - event_ts(event) < kRepeatAgeMs) continue;
            event["ts"] = now;
            event.erase("tick");
            event["repeat"] = true;
            repeats.push_back(event);
        }
    }
    if (repeats.empty()) return;
    std::lock_guard lock(state.event_journal_lock);
    for (auto& event : repeats) append_event(state.event_journal, std::move(event), now);
}

}  // namespace tickreel::state

namespace tickreel::storage {

void write_jsonl(state::EventJournal& journal) {
    std::string text;
    for (const auto& event : journal.events) {
        text += state::event_line(event);
        text += '\n';
    }
    journal.file.reset();
    if (auto written = fsutil::write_atomic(journal.path, text); written) {
        journal.removed = 0;
        journal.dirty_since.reset();
    } else {
        // The error already reads "Can't write {path}: {cause}".
        state::write_log_line(error_text(written.error()));
    }
    journal.file = state::open_append(journal.path);
}

}  // namespace tickreel::storage
