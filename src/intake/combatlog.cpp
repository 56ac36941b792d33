/*
 * Runs one loop until quitting: run_combat_log_thread takes a folder and its change counter, and
 * follow_folder works with that pair until the counter moves, with a new Reader each time. Each
 * turn waits, polls the followed file, hands on kills that have come due, ends a fight gone silent
 * and, when a timer allows, looks for a newer file. These steps share the Reader, whose
 * folderState is 0 without a folder, 1 while a watcher covers it and 2 when the thread must scan
 * by itself.
 */
#include "intake/combatlog.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "intake/combatlog_events.h"
#include "intake/combatlog_fights.h"
#include "runelite/folders.h"
#include "state/app_state.h"
#include "state/core/log.h"
#include "state/storage/marks.h"

namespace tickreel::combatlog {

namespace fs = std::filesystem;

namespace {

// Measured on the steady clock. active, end_fight_on_silence and may_switch_to share it, so fast
// polling stops, the fight ends and files in other subfolders become eligible at the same moment.
constexpr std::int64_t kSilenceMs = 600'000;
constexpr std::int64_t kScanEveryMs = 2'000;
constexpr std::int64_t kRescanEveryMs = 10'000;
constexpr std::chrono::milliseconds kSlice{100};

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool active(const Reader& reader) {
    const auto& f = reader.followed;
    return f && f->lastGrowth && reader.clock.steady_ms() - *f->lastGrowth < kSilenceMs;
}

void hand_on(Reader& reader, Events& events) {
    for (auto& e : events) reader.emit(std::move(e));
    events.clear();
}

// Kills whose deadline has passed by the current game tick, estimated from the last tick anchor.
void collect_due_kills(Reader& reader, Events& events) {
    auto& file = *reader.followed;
    if (file.game.fights.pendingDeaths.empty() || file.anchors.empty()) return;
    const auto& last = file.anchors.back();
    // Anchors are compared with the wall clock, less 2,200 ms, so the estimate runs behind. With
    // the last anchor at tick 1000 and 5,000 ms gone by, 2,800 ms count, which is 4 whole ticks,
    // and kills_until is asked about tick 1004.
    std::int64_t elapsed = reader.clock.wall_ms() - last.ms - 2'200;
    // Rounds down on both sides of zero, where plain division would round toward it: -100 ms gives
    // -1 tick, not 0, so right after an anchor the estimate stays behind that anchor's tick.
    std::int64_t ticks = elapsed >= 0 ? elapsed / 600 : -((-elapsed + 599) / 600);
    for (const auto& kill : kills_until(file.game.fights, last.tick + ticks)) events.push_back(kill_event(file, kill));
}

// After ten minutes without lines the player has left the fight: area and targets end, once.
void end_fight_on_silence(Reader& reader, Events& events) {
    auto& file = *reader.followed;
    if (!file.lastGrowth || reader.clock.steady_ms() - *file.lastGrowth < kSilenceMs) return;
    // Silence is noticed ten minutes late, so the events are dated with the last read time when
    // there is one, not with the present.
    std::int64_t when = file.lastReadMs.value_or(reader.clock.wall_ms());
    // Taking the area, and below the targets, out of the state is what makes this happen once:
    // later silent turns find both empty and add nothing.
    if (auto area = std::exchange(file.game.area, std::nullopt)) {
        events.push_back(instance_event(false, file.game.region.value_or(-1), *area, when));
        file.game.reannounceArea = true;
    }
    auto targets = std::exchange(file.game.targets, {});
    for (const auto& key : targets) {
        Event e = npc_event(file, "npc_target", key, file.lastTick.value_or(0));
        e["ts"] = when;
        e["on"] = false;
        events.push_back(std::move(e));
    }
}

void open_reported(Reader& reader, const platform::WatchReport& report) {
    if (report.rescan || report.error) {
        scan_for_newer(reader);
        return;
    }
    for (const auto& path : report.paths) {
        auto number = log_file_number(path);
        if (number && may_switch_to(reader, path, *number) && is_regular(path)) open_file(reader, path, *number, false);
    }
}

// Waits up to `total`, in short slices so quitting is noticed; with a watcher, a report ends the wait.
void wait_turn(Reader& reader, std::chrono::milliseconds total) {
    auto& quitting = reader.app.quitting;
    for (auto waited = std::chrono::milliseconds(0); waited < total && !quitting.load(); waited += kSlice) {
        if (!reader.watcher) {
            pause_for(kSlice);
            continue;
        }
        if (auto report = reader.watcher->wait(kSlice)) {
            open_reported(reader, *report);
            return;
        }
    }
}

void follow_folder(state::AppState& app, ReaderStatus& status, const storage::Encounters& encounters,
                   const Clock& clock, const fs::path& folder, std::uint64_t changes, const FolderSource& folders,
                   const std::function<void(Event)>& intake) {
    Reader reader(app, status, clock, intake);
    reader.instance_mark_open = [&encounters] {
        const auto marks = encounters.marks();
        return marks.entered.has_value() && !marks.left.has_value();
    };
    reader.folder = folder;
    reader.folderChanges = changes;
    if (auto watcher = folders.make_watcher()) {
        reader.watcher = std::move(*watcher);
    } else {
        // The loop works without a watcher too, as rescan then leaves folderState at 2. The 2 in
        // the message is kScanEveryMs in seconds; change both together.
        state::write_log_line(
            fmt::format("Can't watch Rivira Voveze files ({}); checking every {}s", error_text(watcher.error()), 2));
    }
    rescan(reader, true);
    std::int64_t scan_timer = clock.steady_ms(), rescan_timer = clock.steady_ms();
    Events events;
    while (!app.quitting.load() && folders.current().second == changes) {
        wait_turn(reader, active(reader) ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2000));
        poll_file(reader);
        if (reader.followed) {
            collect_due_kills(reader, events);
            end_fight_on_silence(reader, events);
            hand_on(reader, events);
        }
        std::int64_t now = clock.steady_ms();
        if (reader.folderState == 2 && now - scan_timer >= kScanEveryMs) {
            scan_timer = now;
            scan_for_newer(reader);
        }
        if (now - rescan_timer >= kRescanEveryMs) {
            rescan_timer = now;
            rescan(reader, false);
        }
    }
    if (app.quitting.load()) return;
    poll_file(reader);
    // Reached when the folder changed, not on quitting. The old file's waiting kills are handed on
    // now, because the Reader that holds the state is destroyed on return.
    if (auto file = take_followed(reader)) {
        auto flushed = flush_kills(*file);
        hand_on(reader, flushed);
    }
}

}  // namespace

std::optional<std::int64_t> log_file_number(const fs::path& path) {
    const std::string name = path.filename().string();
    constexpr std::string_view kPrefix = "combat_log-", kSuffix = ".txt";
    // Demands at least one character between prefix and suffix, since all_of below would accept an
    // empty string of digits.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return std::nullopt;
    std::string_view digits(name.data() + kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return parse_integer(digits);
}

std::optional<std::pair<std::int64_t, fs::path>> newest_log_file(
    const fs::path& folder, const std::function<bool(const fs::path&, std::int64_t)>& filter) {
    std::optional<std::pair<std::int64_t, fs::path>> best;
    std::error_code ec;
    for (fs::directory_iterator top(folder, ec), end; !ec && top != end; top.increment(ec)) {
        // Each subfolder has its own error code, so a plain file or an unreadable folder at the
        // top level ends just its own inner loop and the search goes on.
        std::error_code inner_ec;
        for (fs::directory_iterator it(top->path(), inner_ec), e2; !inner_ec && it != e2; it.increment(inner_ec)) {
            auto number = log_file_number(it->path());
            if (!number || (filter && !filter(it->path(), *number))) continue;
            std::pair<std::int64_t, fs::path> candidate{*number, it->path()};
            // Pairs compare by number, then by path, so equal numbers in two subfolders give the
            // same winner in whatever order the disk lists them.
            if (!best || candidate >= *best) best = std::move(candidate);
        }
    }
    return best;
}

bool may_switch_to(const Reader& reader, const fs::path& path, std::int64_t number) {
    if (!reader.followed) return true;
    const auto& f = *reader.followed;
    if (f.number >= number) return false;
    // A newer file beside the followed one takes over at once. One in another subfolder must wait
    // until the followed file is silent or if it hasn't grown yet, so two logs written side by
    // side don't pull the reader back and forth.
    if (path.parent_path() == f.path.parent_path()) return true;
    return !f.lastGrowth || reader.clock.steady_ms() - *f.lastGrowth >= kSilenceMs;
}

void scan_for_newer(Reader& reader) {
    if (reader.folderState == 0) return;
    // The filter belongs inside the search: testing just the overall newest file could stop at one
    // in another subfolder and miss a lower-numbered but eligible file beside the followed one.
    auto newest =
        newest_log_file(reader.folder, [&](const fs::path& p, std::int64_t n) { return may_switch_to(reader, p, n); });
    if (newest) open_file(reader, newest->second, newest->first, false);
    poll_file(reader);
}

void rescan(Reader& reader, bool startup) {
    bool exists = is_folder(reader.folder);
    if (reader.folderState == 1 && !exists) {
        if (reader.watcher) reader.watcher->unwatch_all();
        reader.folderState = 0;
    }
    if (reader.folderState == 0 && exists) {
        // Set to 2 first, so that a missing watcher or a failed watch_tree leaves the thread
        // scanning by itself; a successful watch moves it to 1.
        reader.folderState = 2;
        if (reader.watcher) {
            if (auto watched = reader.watcher->watch_tree(reader.folder); watched) {
                reader.folderState = 1;
            } else {
                state::write_log_line(fmt::format("Can't watch {} ({}); checking every {}s", reader.folder.string(),
                                                  error_text(watched.error()), 2));
            }
        }
        state::write_log_line(fmt::format("Reading Rivira Voveze files in {}", reader.folder.string()));
        if (auto newest = newest_log_file(reader.folder)) open_file(reader, newest->second, newest->first, startup);
    }
    scan_for_newer(reader);
}

void run_combat_log_thread(state::AppState& app, ReaderStatus& status, const storage::GameEvents& events,
                           const Clock& clock, FolderSource folders) {
    const storage::Encounters no_marks;
    const storage::Encounters& encounters = events.records().encounters ? *events.records().encounters : no_marks;
    const std::function<void(Event)> intake = [&events](Event event) { events.record_event(std::move(event)); };
    while (!app.quitting.load()) {
        auto [folder, changes] = folders.current();
        follow_folder(app, status, encounters, clock, folder, changes, folders, intake);
    }
}

FolderSource runelite_folder_source(state::AppState& app) {
    return FolderSource{[&app] {
        // The counter that came with the folder: one read apart could belong to a later folder, which would
        // then never be followed.
        auto snapshot = runelite::plugin_folders(app);
        return std::pair{snapshot.combatLog, snapshot.changes};
    }};
}

}  // namespace tickreel::combatlog
