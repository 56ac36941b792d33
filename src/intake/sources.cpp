/*
 * Runs passes over RuneLite's screenshots and loot logs until the program quits. A pass first
 * remembers what is there, then takes in changes from the watcher's reports, or by scanning a
 * folder that can't be watched every 2 s. Reports and scans both end in `on_screenshot` and
 * `on_loot_log`, so a file may come by many times; `seen` and `offsets` hold what has been dealt
 * with. When the folder change counter moves, the pass ends and a new one starts with both empty.
 */
#include "intake/sources.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "base/sat.h"
#include "base/text.h"
#include "intake/sources_names.h"
#include "platform/file_details.h"
#include "state/core/log.h"

namespace tickreel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kOldMs = 600'000;
constexpr std::int64_t kPollEveryMs = 2'000;
constexpr std::int64_t kCheckEveryMs = 10'000;
// The same interval as kPollEveryMs, in seconds for the log lines; the two have to change
// together.
constexpr int kPollSecs = 2;
constexpr std::chrono::milliseconds kSlice{100};
constexpr int kSlicesPerWait = 20;
constexpr std::array<Kind, 2> kKinds = {Kind::Screenshots, Kind::LootLogs};

// The Kind's number is the index, so `states` needs one slot for each Kind, in the enum's order.
FolderState& state_of(WatchPass& pass, Kind kind) { return pass.states[static_cast<std::size_t>(kind)]; }

const fs::path& folder_of(const WatchPass& pass, Kind kind) {
    return kind == Kind::Screenshots ? pass.screenshots : pass.lootLogger;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Compares whole path components, not text: "/r/screenshots2/a.png" isn't below "/r/screenshots".
// The folder itself counts as below.
bool is_below(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Screenshots lie in the category folders of each folder of the screenshots folder; loot logs two
// folders below Loot Logger's.
std::vector<fs::path> folders_holding(const WatchPass& pass, Kind kind) {
    std::vector<fs::path> out;
    for (const auto& entry : read_dir_flat(folder_of(pass, kind))) {
        if (kind == Kind::Screenshots) {
            for (auto category : category_folders()) out.push_back(entry / category);
        } else {
            std::ranges::move(read_dir_flat(entry), std::back_inserter(out));
        }
    }
    return out;
}

// Puts the place at the file's present end, so a log of 800 bytes is later read from byte 800 on
// and its earlier lines give nothing.
void remember_length(WatchPass& pass, const fs::path& file) {
    if (!is_log_file(file)) return;
    if (const auto details = platform::file_details(file)) pass.offsets[file] = LootLogPlace{details->size};
}

// The earlier of the file's birth and last-write times (those after 1970 only; now without either) and
// the date stamp of its name.
std::int64_t screenshot_time(const platform::FileDetails& details, std::optional<std::string_view> stem,
                             std::int64_t now) {
    std::optional<std::int64_t> file_time;
    for (auto t : {details.born_ms, std::optional(details.modified_ms)}) {
        if (t && *t > 0) file_time = std::min(*t, file_time.value_or(*t));
    }
    // Without a usable file time the screenshot counts as made now. The name's stamp can only move
    // the time back: born 12:05, written 12:03 and stamped 12:02 gives 12:02.
    std::int64_t time = file_time.value_or(now);
    const auto stamp = stem ? date_stamp_at_end(*stem) : std::nullopt;
    if (const auto named = stamp ? local_to_unix_ms(*stamp, now) : std::nullopt) time = std::min(time, *named);
    return time;
}

void handle_report(WatchPass& pass, const platform::WatchReport& report) {
    // The report's paths aren't used here: both trees are read again, and the handlers pass over
    // what `seen` and `offsets` already cover.
    if (report.rescan || report.error) {
        for (Kind kind : kKinds) scan_folder(pass, kind, true);
        return;
    }
    for (const auto& path : report.paths) {
        if (is_below(path, pass.screenshots)) {
            on_screenshot(pass, path);
        } else if (is_below(path, pass.lootLogger)) {
            on_loot_log(pass, path);
        }
    }
}

// Waits up to 2 s for the watcher's next report and handles it; in short slices, so quitting is noticed.
void wait_for_changes(WatchPass& pass, const std::atomic<bool>& quitting) {
    for (int slice = 0; slice < kSlicesPerWait && !quitting.load(); ++slice) {
        if (!pass.watcher) {
            pause_for(kSlice);
        } else if (auto report = pass.watcher->wait(kSlice)) {
            handle_report(pass, *report);
            return;
        }
    }
}

void start_pass(state::AppState& app, WatchPass& pass, const Seams& seams) {
    app.sources_active = true;
    for (Kind kind : kKinds) scan_folder(pass, kind, false);
    if (auto watcher = seams.make_watcher()) {
        pass.watcher = std::move(*watcher);
    } else {
        state::write_log_line(
            fmt::format("Can't watch RuneLite files ({}); checking every {}s", error_text(watcher.error()), kPollSecs));
    }
    // Both folders are still Absent here, so an existing one is now watched or polled and scanned
    // with events, which catches files added since the silent scan above.
    check_folders(pass);
    if (std::ranges::all_of(pass.states, [](FolderState s) { return s == FolderState::Absent; }))
        state::write_log_line(fmt::format("No RuneLite screenshots or loot logs in {} yet", pass.runelite.string()));
}

void run_pass(state::AppState& app, const Clock& clock, const Seams& seams, const std::function<void(Event)>& intake) {
    WatchPass pass(seams.folders(), clock, intake);
    start_pass(app, pass, seams);
    std::int64_t polled_at = clock.steady_ms(), checked_at = polled_at;
    // Once the counter moves, the pass's paths may be out of date; the caller then starts a new
    // pass, which asks for the folders again.
    while (!app.quitting.load() && seams.changes() == pass.changes) {
        wait_for_changes(pass, app.quitting);
        const std::int64_t now = clock.steady_ms();
        if (now - polled_at >= kPollEveryMs) {
            polled_at = now;
            for (Kind kind : kKinds) {
                if (state_of(pass, kind) == FolderState::Polled) scan_folder(pass, kind, true);
            }
        }
        if (now - checked_at >= kCheckEveryMs) {
            checked_at = now;
            seams.refresh();
            check_folders(pass);
        }
    }
}

// Moves one folder between its states: Absent becomes Watched or Polled when the folder appears,
// Watched becomes Absent when it goes. Polled stays for the rest of the pass, since scanning a
// missing folder just yields nothing.
void check_folder(WatchPass& pass, Kind kind) {
    const fs::path& folder = folder_of(pass, kind);
    FolderState& state = state_of(pass, kind);
    const bool there = is_folder(folder);
    if (state == FolderState::Watched && !there) {
        if (pass.watcher) pass.watcher->unwatch_tree(folder);
        state = FolderState::Absent;
        return;
    }
    if (state != FolderState::Absent || !there) return;
    state = FolderState::Polled;
    if (pass.watcher) {
        if (auto watched = pass.watcher->watch_tree(folder)) {
            state = FolderState::Watched;
        } else {
            state::write_log_line(fmt::format("Can't watch {} ({}); checking every {}s", folder.string(),
                                              error_text(watched.error()), kPollSecs));
        }
    }
    state::write_log_line(fmt::format("Reading RuneLite files in {}", folder.string()));
    // Scanned after the watch begins: in the other order, a file made between the two steps would
    // show up in neither. One that shows up in both is passed over the second time.
    scan_folder(pass, kind, true);
}

}  // namespace

WatchPass::WatchPass(const runelite::PluginFolders& folders, const Clock& clock_, std::function<void(Event)> intake_)
    : runelite(folders.runelite),
      screenshots(folders.runelite / "screenshots"),
      lootLogger(folders.lootLogger),
      changes(folders.changes),
      clock(clock_),
      intake(std::move(intake_)) {}

Seams runelite_seams(state::AppState& app) {
    Seams seams;
    seams.folders = [&app] { return runelite::plugin_folders(app); };
    seams.refresh = [&app] { runelite::refresh_folders(app); };
    seams.changes = [] { return runelite::folder_changes(); };
    return seams;
}

void watch_runelite_files(state::AppState& app, const Clock& clock, const Seams& seams,
                          const storage::GameEvents& events) {
    const std::function<void(Event)> intake = [&events](Event event) { events.record_event(std::move(event)); };
    while (!app.quitting.load()) run_pass(app, clock, seams, intake);
    app.sources_active = false;
}

void check_folders(WatchPass& pass) {
    for (Kind kind : kKinds) check_folder(pass, kind);
}

void scan_folder(WatchPass& pass, Kind kind, bool with_events) {
    for (const auto& folder : folders_holding(pass, kind)) {
        for_each_entry(folder, [&](const fs::path& file) {
            if (with_events) {
                kind == Kind::Screenshots ? on_screenshot(pass, file) : on_loot_log(pass, file);
            } else if (kind == Kind::Screenshots) {
                pass.seen.insert(file);
            } else {
                remember_length(pass, file);
            }
        });
    }
}

void on_screenshot(WatchPass& pass, const fs::path& file) {
    const auto category = category_of(file.parent_path().filename().string());
    const std::string name = file.filename().string();
    // The direct parent folder's name decides the category. The file's name has to be UTF-8
    // because parts of it go into a JSON event.
    if (!category || !text::valid_utf8(name) || pass.seen.contains(file)) return;
    const auto details = platform::file_details(file);
    if (!details || !details->regular) return;
    // Marked only once it is known to be a regular file, so a failed look can be tried again;
    // marked before the age and name checks, so a refused file isn't examined at each poll.
    pass.seen.insert(file);
    const auto stem = screenshot_stem(name);
    const std::int64_t now = pass.clock.wall_ms();
    const std::int64_t ts = screenshot_time(*details, stem, now);
    if (sat_sub(now, ts) > kOldMs || !stem) return;
    auto event = screenshot_event(*category, name_part(*stem));
    if (!event) return;
    const std::string id = source_id(pass.runelite, file);
    (*event)["ts"] = ts;
    (*event)["source"] = "screenshot";
    (*event)["sourceId"] = id;
    state::write_log_line(fmt::format("RuneLite screenshot: {}", id));
    pass.intake(std::move(*event));
}

void on_loot_log(WatchPass& pass, const fs::path& file) {
    if (!is_log_file(file)) return;
    const auto details = platform::file_details(file);
    if (!details) {
        pass.offsets.erase(file);
        return;
    }
    LootLogPlace& place = pass.offsets[file];
    // A log shorter than its place has been cut or written anew: with 500 bytes and a place at
    // 800, it is read from the start again.
    if (details->size < place.resume()) place = {};
    if (details->size == place.resume()) return;
    const auto fd = platform::open_regular(file);
    if (!fd) return;
    // An event's sourceId is this id with the line's offset, such as "id@800", so two equal lines
    // in one log stay apart.
    const std::string id = source_id(pass.runelite, file);
    // One time serves the whole read. The read's result can be dropped, as `place` already stands
    // behind the lines handed on and the next call goes on from there.
    const std::int64_t now = pass.clock.wall_ms();
    (void)read_new_lines(fd->get(), details->size, place, [&](const LootLine& line) {
        auto event = loot_event(line.bytes, now);
        if (!event) return;
        (*event)["sourceId"] = fmt::format("{}@{}", id, line.offset);
        pass.intake(std::move(*event));
    });
}

std::vector<fs::path> read_dir_flat(const fs::path& folder) {
    std::vector<fs::path> out;
    for_each_entry(folder, [&](const fs::path& entry) { out.push_back(entry); });
    return out;
}

void for_each_entry(const fs::path& folder, const std::function<void(const fs::path&)>& visit) {
    std::error_code ec;
    // The error_code forms end the listing at the first failure instead of throwing; entries
    // visited before it stand.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) visit(it->path());
}

}  // namespace tickreel::sources
