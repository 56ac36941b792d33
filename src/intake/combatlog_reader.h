// Following one combat-log file: what was written before the program looked at it only rebuilds the
// player's state; lines appended later are live and become game events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "intake/combatlog_model.h"
#include "intake/combatlog_parse.h"
#include "intake/combatlog_status.h"
#include "platform/dirwatch.h"

namespace tickreel::state {
struct AppState;
}

namespace tickreel::combatlog {

struct Reader {
    Reader(state::AppState& app, ReaderStatus& status, const Clock& clock, std::function<void(Event)> emit);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    state::AppState& app;
    ReaderStatus& status;  // what the viewer is shown of the reading
    const Clock& clock;
    std::function<void(Event)> emit;  // hands a game event to the intake
    // Whether the encounter marks hold an instance mark but no second mark.
    std::function<bool()> instance_mark_open = [] { return false; };

    std::optional<FollowedFile> followed;
    std::filesystem::path folder;  // the combat-log folder
    std::unique_ptr<platform::DirWatcher> watcher;
    int folderState = 0;  // 0 not found, 1 found and watched, 2 found but not watched
    std::uint64_t folderChanges = 0;
    std::uint64_t bytesRead = 0;  // every byte read from log files, for tests and figures
};

struct LinesTaken {
    std::vector<std::string> lines;
    std::size_t taken = 0;  // bytes through the last line feed
};

LinesTaken complete_lines(std::string_view bytes);
// The understood complete lines; rejected ones are skipped silently.
std::vector<CombatLine> parse_lines(std::string_view bytes, std::size_t* taken = nullptr);
Result<std::string> read_file_range(Reader& reader, int fd, std::uint64_t from, std::uint64_t to);
void add_tick_anchor(std::vector<TickAnchor>& anchors, std::int64_t tick, std::int64_t ms);

void open_file(Reader& reader, const std::filesystem::path& path, std::int64_t number, bool startup);
void poll_file(Reader& reader);
// Closes the followed file, if any, and hands back what it was.
std::optional<FollowedFile> take_followed(Reader& reader);

}  // namespace tickreel::combatlog
