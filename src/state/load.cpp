#include "state/load.h"

#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "state/settings/config_file.h"
#include "state/storage/event_journal.h"
#include "state/folders/folders.h"
#include "state/core/log.h"
#include "state/folders/move_journal.h"

namespace tickreel::state {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLogRotateBytes = 5'000'000;
// How old the newest event must be before the last run counts as ended; also the marks' lifetime.
constexpr std::int64_t kStopGapMs = 600'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::array<std::string_view, 1> kInstanceType{"instance"};

// ---- Log, settings and folders

// The data folder holds private text (the log, settings, journals, crash records): a folder that an older
// run or the user left open to others is closed first.
// Answers why app.log can't be written, when it can't: the run is then unlogged, which the status says.
std::optional<std::string> open_data_folder_log(const fs::path& data_dir) {
    (void)fsutil::create_dirs(data_dir, fsutil::kPrivateFolder);
    (void)fsutil::make_private(data_dir);
    const fs::path log = data_dir / "app.log";
    rotate_log_if_large(log, kLogRotateBytes);
    // A log already open (a test's, or an earlier load's) keeps its place.
    auto opened = open_log(log);
    if (opened) return std::nullopt;
    std::string sentence = fmt::format("Nothing is logged in this run: {}", error_text(opened.error()));
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return sentence;
}

Config load_settings(const fs::path& data_dir, std::optional<std::string>& problem) {
    return load_config(
        data_dir, [](std::string_view line) { write_log_line(line); },
        [&problem](std::string_view sentence) {
            problem = std::string(sentence);
        });
}

fs::path settle_clips_folder(const Config& settings, const fs::path& data_dir) {
    return settings.clips_dir ? *settings.clips_dir : folders::default_clips_dir(data_dir);
}

fs::path settle_recordings_folder(const Config& settings, const fs::path& data_dir) {
    if (!settings.recordings_dir) return data_dir;
    auto parsed = folders::parse_folder(settings.recordings_dir->string());
    if (parsed) return *parsed;
    write_log_line(fmt::format("Ignoring recordingsDir in config.json: {}", error_text(parsed.error())));
    return data_dir;
}

void make_folders(const AppState& state) {
    for (const fs::path* dir : {&folders::read_folder(state.buffer_dir), &folders::read_folder(state.kept_dir),
                                &state.tmp_dir, &folders::read_folder(state.clips_dir)}) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
    }
}

// Item pictures used to live in data folder/icons; a recordings or clips folder picked inside it stays.
void remove_old_icons(const AppState& state) {
    const fs::path icons = state.data_dir / "icons";
    if (folders::is_within(folders::read_folder(state.recordings_dir), icons)) return;
    if (folders::is_within(folders::read_folder(state.clips_dir), icons)) return;
    std::error_code ec;
    fs::remove_all(icons, ec);
}

// unlink(2) rather than fs::remove, which would also take an empty folder of that name. A link in the
// folder's place isn't followed: the files it leads to aren't the program's.
void delete_files_starting_with(const fs::path& dir, std::string_view prefix) {
    if (!fsutil::is_real_folder(dir)) return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) (void)::unlink(it->path().c_str());
    }
}

// ---- Leftovers of interrupted writes

// A write cut short by a kill leaves its temporary sibling, "<name>.tmp-<pid>-<n>-<n>". Runs and saved
// replays lie two levels below the recordings folder, with files of their own below them.
constexpr int kLeftoverDepth = 3;

// The run folders and saved replays hold the footage, thousands of files: start-up leaves them for
// sweep_recordings_leftovers, once the server answers.
std::vector<fs::path> footage_folders(const fs::path& recordings) {
    return {recordings / "buffer", recordings / "kept"};
}

// Whether the temporary sibling `name` is one that process `pid` writes.
bool written_by(std::string_view name, pid_t pid) {
    return name.substr(name.rfind(".tmp-") + 5).starts_with(std::to_string(pid) + "-");
}

// Deletes the temporary siblings in `dir` and `depth` levels down, except in the folders `skip` and those
// that process `spare` (0: none) may still be writing.
void sweep_leftovers(const fs::path& dir, int depth, const std::vector<fs::path>& skip, pid_t spare) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        std::error_code kind_ec;
        const auto status = it->symlink_status(kind_ec);
        if (kind_ec) continue;
        if (fs::is_directory(status)) {
            if (depth > 0 && std::find(skip.begin(), skip.end(), path) == skip.end())
                sweep_leftovers(path, depth - 1, skip, spare);
            continue;
        }
        const std::string name = path.filename().string();
        if (!fs::is_regular_file(status) || !fsutil::is_temp_sibling(name)) continue;
        if (spare == 0 || !written_by(name, spare)) (void)::unlink(path.c_str());
    }
}

// No write of this program's is at work yet.
void delete_interrupted_writes(const fs::path& data_dir, const fs::path& recordings) {
    sweep_leftovers(data_dir, kLeftoverDepth, footage_folders(recordings), 0);
    if (!folders::is_within(recordings, data_dir))
        sweep_leftovers(recordings, kLeftoverDepth, footage_folders(recordings), 0);
}

// Exports, shares, clips and tick finding write their work files in tmp (a clip's concat lists and its
// FFmpeg error text: clip-…, replay-…; a frame pass's list: ticks-…; a shared clip's picture list:
// pictures-…); none of them can still be at work now.
void delete_stale_temporaries(const fs::path& tmp_dir) {
    if (!fsutil::is_real_folder(tmp_dir)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(tmp_dir, ec)))
            write_log_line(fmt::format("Not clearing {}: it's a link to another folder, and what is there isn't "
                                       "the program's",
                                       tmp_dir.string()));
        return;
    }
    for (const char* prefix : {"export-", "share-", "clip-", "replay-", "ticks-", "pictures-"})
        delete_files_starting_with(tmp_dir, prefix);
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> find_ffmpeg_program(const Config& settings, const fs::path& data_dir,
                                            const FfmpegFinder& find_ffmpeg) {
    const auto& setting = settings.ffmpeg_path;
    if (setting && !is_existing_file(*setting)) {
        write_log_line(fmt::format("\"ffmpegPath\" in config.json ({}) isn't there; looking for FFmpeg elsewhere",
                                   setting->string()));
    }
    std::vector<fs::path> candidates;
    if (find_ffmpeg) {
        candidates = find_ffmpeg(setting, data_dir);
    } else if (setting) {
        candidates.push_back(*setting);
    }
    for (auto& candidate : candidates) {
        if (is_existing_file(candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

void log_start(const AppState& state, const std::optional<fs::path>& ffmpeg) {
    write_log_line(fmt::format("Tickreel {} starting; data in {}; ffmpeg: {}", TICKREEL_VERSION,
                               state.data_dir.string(), ffmpeg_debug_form(ffmpeg)));
    const fs::path& recordings = folders::read_folder(state.recordings_dir);
    if (!folders::same_path(recordings, state.data_dir)) {
        write_log_line(fmt::format("Recordings in {}", recordings.string()));
    }
    std::error_code ec;
    if (!fs::is_directory(folders::read_folder(state.buffer_dir), ec)) {
        write_log_line(
            fmt::format("The recordings folder {} isn't there (a drive that isn't plugged in?): nothing "
                        "is recorded until it's back or another one is picked in the settings",
                        recordings.string()));
    }
    if (!state.startup_settings.recording_enabled) {
        write_log_line("Recording is stopped; Start recording in the viewer or the tray menu turns it back on");
    }
}

// ---- The event journal and what follows from it

nlohmann::json restart_event(std::int64_t newest) {
    return {
        {"type", "instance"}, {"ts", newest}, {"inInstance", false}, {"source", "app"}, {"reason", "app restarted"}};
}

storage::EncounterMarks settle_marks(const storage::EventJournal& journal, std::int64_t now) {
    storage::EncounterMarks marks =
        storage::marks_from_events(journal.events(storage::TimeRange::all(), kInstanceType));
    if (marks.encounter && sat_sub(now, marks.encounter->last_exit) >= kStopGapMs) marks.encounter.reset();
    if (marks.left && sat_sub(now, *marks.left) >= kStopGapMs) {
        marks = storage::EncounterMarks{};
    } else if (marks.entered && !marks.left) {
        write_log_line(
            fmt::format("Still in the instance entered {} min ago", sat_sub(now, *marks.entered) / kMinuteMs));
    }
    return marks;
}

}  // namespace

void sweep_recordings_leftovers(const fs::path& recordings) {
    for (const auto& folder : footage_folders(recordings)) sweep_leftovers(folder, kLeftoverDepth - 1, {}, ::getpid());
}

std::string ffmpeg_debug_form(const std::optional<fs::path>& program) {
    if (!program) return "None";
    std::string quoted;
    for (char c : program->string()) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return fmt::format("Some(\"{}\")", quoted);
}

std::pair<bool, std::int64_t> closed_inside_instance(const storage::EventJournal& journal, std::int64_t now) {
    const std::optional<std::int64_t> newest = journal.newest_ts();
    if (!newest) return {false, 0};
    if (sat_sub(now, *newest) < kStopGapMs) return {false, *newest};
    const storage::EncounterMarks marks =
        storage::marks_from_events(journal.events(storage::TimeRange::all(), kInstanceType));
    return {marks.entered.has_value() && !marks.left.has_value(), *newest};
}

void note_heard_from_events(const storage::EventJournal& journal, storage::HeardFrom& heard) {
    for (const auto& seen : journal.sources_heard()) {
        heard.note_heard(seen.source, seen.newest);
        heard.note_heard(seen.source + ":" + seen.type, seen.newest);
    }
}

storage::EventRecords load_event_records(const fs::path& data_dir, const Clock& clock) {
    const std::int64_t now = clock.wall_ms();
    storage::EventRecords records;
    records.journal = std::make_shared<storage::EventJournal>(data_dir / "events.jsonl");
    // The events of a broken line are lost with it; the log says so rather than nothing.
    if (const auto skipped = records.journal->skipped_lines(); skipped > 0) {
        write_log_line(fmt::format("Skipped {} unreadable line{} of events.jsonl", skipped, skipped == 1 ? "" : "s"));
    }
    // A run that stopped inside an instance long ago can't still be in it: close the visit at its last sign.
    if (auto [inside, newest] = closed_inside_instance(*records.journal, now); inside) {
        records.journal->append_event(restart_event(newest), now);
    }
    records.encounters = std::make_shared<storage::Encounters>(settle_marks(*records.journal, now));
    records.heard_from = std::make_shared<storage::HeardFrom>();
    note_heard_from_events(*records.journal, *records.heard_from);
    return records;
}

LoadedState load_app_state(const fs::path& data_dir, const FfmpegFinder& find_ffmpeg) {
    // Log, settings and folders.
    std::optional<std::string> log_problem = open_data_folder_log(data_dir);
    std::optional<std::string> settings_problem;
    Config settings = load_settings(data_dir, settings_problem);
    fs::path clips = settle_clips_folder(settings, data_dir);
    const fs::path recordings = settle_recordings_folder(settings, data_dir);
    // Nothing else runs yet, so the move lock isn't needed.
    folders::finish_interrupted_move(data_dir, recordings);
    delete_interrupted_writes(data_dir, recordings);
    auto state = std::make_unique<AppState>(data_dir, std::move(settings), recordings, std::move(clips));
    make_folders(*state);
    remove_old_icons(*state);
    delete_stale_temporaries(state->tmp_dir);
    auto ffmpeg = find_ffmpeg_program(state->startup_settings, data_dir, find_ffmpeg);
    log_start(*state, ffmpeg);
    return {std::move(state), std::move(ffmpeg), std::move(log_problem), std::move(settings_problem)};
}

}  // namespace tickreel::state
