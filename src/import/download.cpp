// Accepting a share and saving it: the download of its video, the preparation, replay.json and meta.json,
// and the entry in the Saved library. A failed or cancelled import leaves no folder behind.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "import/imports.h"
#include "import/prepare.h"
#include "json/value.h"
#include "kept/kept_folders.h"
#include "kept/kept_meta.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::import {

namespace {

namespace fs = std::filesystem;

// Limits the wait for the response head. After that, each piece restarts the watch with
// piece_limit_ms, so a long download isn't limited as a whole, only the pauses in it.
constexpr std::int64_t answer_limit_ms = 20'000;
constexpr std::int64_t piece_limit_ms = 90'000;
constexpr std::uint64_t room_margin = 8'388'608;
constexpr std::string_view nothing_asks = "Nothing asks about that link anymore";
constexpr std::string_view cut_short = "The download was cut short. Please try again.";

// The new entry folder, deleted when the import ends without adding it to the library.
class EntryFolderGuard {
public:
    // Created right after the folder, so every later return in download_and_save deletes the
    // folder with whatever was written so far, until keep() is called.
    explicit EntryFolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    ~EntryFolderGuard() {
        if (!kept_) (void)kept::remove_entry_folder(folder_);
    }
    EntryFolderGuard(const EntryFolderGuard&) = delete;
    EntryFolderGuard& operator=(const EntryFolderGuard&) = delete;
    void keep() { kept_ = true; }

private:
    fs::path folder_;
    bool kept_ = false;
};

std::string write_failure(std::string_view why) { return fmt::format("Can't write the download: {}", why); }

// The sentence names the step itself, so only the system's words follow it.
std::string save_failure(const Error& error) {
    return fmt::format("Can't save it in the Saved library: {}", system_text(error));
}

// Owns the file handle of the download. Writes are buffered, so a full disk may show up only when
// the file is closed; a successful write() alone doesn't prove that the bytes are stored. open()
// has to be checked before the first write.
class PartFile {
public:
    explicit PartFile(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~PartFile() {
        if (file_) std::fclose(file_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    bool open() const { return file_ != nullptr; }
    bool write(std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), file_) == piece.size(); }
    bool close() {
        const bool ok = std::fflush(file_) == 0 && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    std::FILE* file_;
};

json::Value stats_value(const replaydata::FightStats& s) {
    return {{"damage", json_value::whole_or_f64(s.damage)},   {"hits", json_value::whole_or_f64(s.hits)},
            {"misses", json_value::whole_or_f64(s.misses)},   {"maxHit", json_value::whole_or_f64(s.max_hit)},
            {"attacks", json_value::whole_or_f64(s.attacks)}, {"damageTaken", json_value::whole_or_f64(s.damage_taken)},
            {"secs", json_value::whole_or_f64(s.secs)},       {"dps", json_value::whole_or_f64(s.dps)}};
}

kept::Meta friend_meta(const std::string& id, std::int64_t created_ms, const PreparedVideo& video,
                       std::uint64_t init_bytes, const std::string& share_id, const std::string& site_base) {
    kept::Meta meta;
    auto& s = meta.summary;
    const auto& clip = video.clip;
    s.id = id;
    s.kind = kept::KeptKind::imported;
    s.title = clip.title;
    s.detail = clip.detail.value_or("");
    s.icon = clip.icon;
    s.boss_key = clip.boss_key;
    s.kc = clip.kc;
    s.fight_secs = clip.fight_secs;
    s.created_ms = created_ms;
    // Needs at least one segment. The end is the last segment's start plus its length in ms: a pdt
    // of 1,000,000 and a dur of 2.5 give 1,002,500. A NaN length counts as 0 here, because llround
    // has no usable result for it.
    const auto& last = video.segments.back();
    s.end_ms = last.pdt + (std::isnan(last.dur) ? 0 : std::llround(last.dur * 1000));
    s.focus_ms = clip.focus.value_or(0);
    // The size is made up of the init file, replay.json and the segments. meta.json isn't counted,
    // as it is written from this very value.
    std::uint64_t bytes = sat_add<std::uint64_t>(init_bytes, video.clean_copy.size());
    for (const auto& segment : video.segments) {
        s.duration_secs += segment.dur;
        bytes = sat_add(bytes, segment.bytes);
    }
    s.size_bytes = bytes;
    if (clip.stats) s.stats = stats_value(*clip.stats);
    s.replay_kind = clip.kind;
    s.imported = true;
    s.share_id = share_id;
    s.share_url = fmt::format("{}/c/{}", site_base, share_id);
    meta.segments = video.segments;
    meta.audio = video.has_sound ? std::vector<std::string>{"game"} : std::vector<std::string>{};
    return meta;
}

// A friend's replay is written into the Saved library: not while the recordings move or an update installs.
std::optional<std::string_view> footage_held(const state::FootageGate& gate) {
    return gate.first({{state::Hold::moving, folders::kBeingMoved},
                       {state::Hold::installing, "An update is being installed; try again once it's done"}});
}

}  // namespace

std::optional<Refusal> Imports::accept_checks(std::optional<std::uint64_t> bytes, std::uint64_t max_bytes,
                                              fs::path& ffmpeg) const {
    auto found = parts_.ffmpeg->ffmpeg_path();
    if (!found) return Refusal{503, "The video engine (FFmpeg) isn't ready yet; try again once it's set up"};
    ffmpeg = *found;
    if (auto held = footage_held(*parts_.gate)) return Refusal{409, std::string(*held)};
    // Without a declared size the largest allowed one is assumed. The video counts twice because
    // import.mp4 and the segments cut from it are in the folder together until the cutting is
    // done: 100,000,000 bytes of video need 208,388,608 free.
    const std::uint64_t video = bytes.value_or(max_bytes);
    const std::uint64_t needed = sat_add(sat_add(video, video), room_margin);
    if (auto room =
            folders::check_space(parts_.state->recordings_dir, "friend's replay", needed, parts_.library->folder());
        !room)
        return Refusal{507, room.error().message};
    return std::nullopt;
}

// Takes the lock twice. The first pass copies the job number and the sizes, the checks then run
// unlocked, since they look at the disk, and the second pass confirms that the same job is still
// asking before it switches to downloading. Of two calls at the same time, the later one finds the
// state changed and gets 409, so one question starts one download.
std::expected<ImportJob, Refusal> Imports::accept(std::string_view share_id) {
    std::uint64_t job = 0, max_bytes = 0;
    std::optional<std::uint64_t> bytes;
    {
        std::lock_guard hold(mutex_);
        if (!slot_ || slot_->record.state != ImportState::asking || slot_->record.id != share_id || !slot_->question)
            return std::unexpected(Refusal{409, std::string(nothing_asks)});
        job = slot_->record.job;
        bytes = slot_->record.bytes;
        max_bytes = slot_->question->max_bytes;
    }
    fs::path ffmpeg;
    if (auto refused = accept_checks(bytes, max_bytes, ffmpeg)) return std::unexpected(std::move(*refused));
    DownloadArgs args;
    ImportJob copy;
    {
        std::lock_guard hold(mutex_);
        // The job number is compared rather than the share id, so a new question about the same
        // share isn't accepted on the strength of checks made for the old one.
        if (!slot_ || slot_->record.job != job || slot_->record.state != ImportState::asking || !slot_->question)
            return std::unexpected(Refusal{409, std::string(nothing_asks)});
        auto question = std::move(*slot_->question);
        slot_->question.reset();
        slot_->record.state = ImportState::downloading;
        state::write_log_line(fmt::format("Importing the share {}", slot_->record.id));
        copy = slot_->record;
        copy.received = 0;
        args = {bytes,
                slot_->record.id,
                std::move(question.site_base),
                std::move(question.clean_copy),
                question.max_bytes,
                std::move(ffmpeg),
                slot_->progress,
                slot_->cancel,
                job};
    }
    // Counted before the task starts, so quitting that follows at once waits for it.
    parts_.state->importing.fetch_add(1);
    start_task("import-download", [this, args = std::move(args)]() mutable { run_cancellable(std::move(args)); });
    return copy;
}

void Imports::run_cancellable(DownloadArgs args) {
    auto saved = download_and_save(args);
    // Balances the fetch_add in accept. The folder guard lives inside download_and_save, so by now
    // the entry is either in the library or its folder has been dealt with.
    parts_.state->importing.fetch_sub(1);
    with_job(args.job, [&](Slot& slot) {
        slot.question.reset();
        slot.record.step.reset();
        // Success is tested before the cancel flag: a cancel that comes after the entry joined the
        // library still ends as done, because the replay is there.
        if (saved) {
            state::write_log_line(fmt::format("Imported the share {} as kept/{}", args.share_id, *saved));
            slot.record.state = ImportState::done;
            slot.record.kept_id = *saved;
        } else if (args.cancel->cancelled() || slot.record.state == ImportState::cancelled) {
            state::write_log_line(fmt::format("Cancelled the import of the share {}", args.share_id));
            slot.record.state = ImportState::cancelled;
        } else {
            state::write_log_line(fmt::format("Couldn't import the share {}: {}", args.share_id, saved.error()));
            slot.record.state = ImportState::failed;
            slot.record.error = saved.error();
        }
    });
    // Without a size the player wasn't told what would go: only friends' replays make room then.
    if (saved && parts_.buffer_index) {
        kept::enforce_size_limit(*parts_.state, *parts_.library, *parts_.buffer_index, *saved, true,
                                 parts_.exporting ? parts_.exporting->folder() : std::nullopt, !args.bytes);
    }
}

void Imports::set_step(std::uint64_t job, ImportStep step) {
    with_job(job, [&](Slot& slot) {
        // A job cancelled in the meantime is already finished, and without this test the next step
        // would bring it back to preparing.
        if (is_finished(slot.record.state)) return;
        slot.record.state = ImportState::preparing;
        slot.record.step = step;
    });
}

// Returns none once import.mp4 is complete, else the sentence to show the player. The body goes to
// a .part file first, which gets its final name only after the size has been checked.
std::optional<std::string> Imports::download_video(const DownloadArgs& args, const fs::path& folder) {
    TransferWatch watch(*parts_.clock, *args.cancel, answer_limit_ms);
    std::optional<std::string> stopped;
    std::optional<std::uint64_t> expected = args.bytes;
    bool answered = false;
    std::uint64_t received = 0;
    PartFile part(folder / "import.mp4.part");
    if (!part.open()) return write_failure(std::strerror(errno));
    // A callback can only make the transfer fail, so its sentence is kept in `stopped` and
    // returned in place of the error that send reports for the abort.
    auto stop = [&](std::string sentence) -> Status {
        stopped = std::move(sentence);
        return fail(*stopped);
    };
    auto on_head = [&](const httpclient::Head& head) -> Status {
        answered = true;
        watch.restart(piece_limit_ms);
        if (head.status == 404 || head.status == 410) return stop("This link has expired or was deleted.");
        if (head.status != 200) return stop(describe_http_status(head.status));
        const auto exact = head.content_length;
        // The size given with the share comes first; without one, the announced content length
        // takes its place. With neither, max_bytes is the only limit. If the share said 5,000,000
        // and the head says 4,999,999, the download ends before any byte is written.
        if (!expected) expected = exact;
        if (exact && expected && *exact != *expected) return stop("The video isn't the size the share site said");
        if (expected && *expected > args.max_bytes) return stop(describe_too_big(*expected, args.max_bytes));
        if (expected) with_job(args.job, [&](Slot& slot) { slot.record.bytes = *expected; });
        return {};
    };
    auto on_chunk = [&](std::string_view piece) -> Status {
        watch.restart(piece_limit_ms);
        if (args.cancel->cancelled()) return stop(std::string(cancelled_text));
        received = sat_add<std::uint64_t>(received, piece.size());
        // The head may have named no length, so the limits are tested again for each piece, before
        // the write, which keeps the file from growing past them.
        if (received > args.max_bytes) return stop(describe_too_big(received, args.max_bytes));
        if (expected && received > *expected) return stop("The video is bigger than the share site said");
        if (!part.write(piece)) return stop(write_failure(std::strerror(errno)));
        args.progress->store(received);
        return {};
    };
    auto sent = httpclient::send(httpclient::get(fmt::format("{}/c/{}.mp4", args.site_base, args.share_id)),
                                 share_site_options(watch), on_head, on_chunk);
    // The order picks the message. A stop from a callback, a cancel and a timeout can all appear
    // as a failed send, so the specific causes are ruled out before the general "broke off"
    // sentence.
    if (stopped) return stopped;
    if (args.cancel->cancelled()) return std::string(cancelled_text);
    if (!sent && watch.timed_out())
        return answered ? "The download stalled. Please try again."
                        : "The share site didn't answer. Please try again later.";
    if (!sent && !answered) return describe_unreachable(sent.error());
    // A body that ends before its announced length is a short download, not a broken one.
    const bool ended_early =
        !sent && expected && received < *expected && sent.error().message.find("partial file") != std::string::npos;
    if (!sent && !ended_early)
        return fmt::format("The download broke off ({}). Please try again.", error_text(sent.error()));
    if (!part.close()) return write_failure(std::strerror(errno));
    // A body that ended early falls through to here, where its count is below the expected size.
    // An empty body is refused even when no size was known.
    if (received == 0 || (expected && received != *expected)) return std::string(cut_short);
    std::error_code ec;
    fs::rename(folder / "import.mp4.part", folder / "import.mp4", ec);
    if (ec) return write_failure(ec.message());
    fsutil::report_step("renamed", folder / "import.mp4");
    return std::nullopt;
}

// Returns the new entry's id or the sentence for the player. The steps depend on their order: the
// folder, the video, the cutting, replay.json, the sync to disk, meta.json and last the library
// entry. A failure at any step before that leaves the library untouched, and the guard removes the
// folder.
std::expected<std::string, std::string> Imports::download_and_save(const DownloadArgs& args) {
    if (parts_.before_download) parts_.before_download();
    // accept has tested this already, but a move or an update may have begun between its check and
    // the start of this task.
    if (auto held = footage_held(*parts_.gate)) return std::unexpected(std::string(*held));
    const std::int64_t created_ms = parts_.clock->wall_ms();
    auto made = kept::create_entry_folder(parts_.library->folder(), created_ms);
    if (!made) return std::unexpected("Couldn't make a folder for it in the Saved library");
    const auto& [id, folder] = *made;
    EntryFolderGuard guard(folder);
    if (auto failed = download_video(args, folder)) return std::unexpected(std::move(*failed));
    if (args.cancel->cancelled()) return std::unexpected(std::string(cancelled_text));
    set_step(args.job, ImportStep::checking);
    // The creation time is also the prefix of the cut files: with 1700000000000 the init file is
    // 1700000000000_init.mp4, whose size is read below.
    const std::string run = std::to_string(created_ms);
    auto video = prepare_video({args.ffmpeg, folder, run, args.clean_copy, args.cancel.get(),
                                [this, job = args.job] { set_step(job, ImportStep::cutting); }});
    if (!video) return std::unexpected(std::move(video.error()));
    set_step(args.job, ImportStep::saving);
    if (auto written = fsutil::write_atomic(folder / "replay.json", video->clean_copy); !written)
        return std::unexpected(save_failure(written.error()));
    // The download and the playlist are only needed for the cutting. Failing to delete them
    // doesn't fail the import, so the error code isn't looked at.
    std::error_code ec;
    fs::remove(folder / "import.mp4", ec);
    fs::remove(folder / "import.m3u8", ec);
    // On failure file_size returns the largest value its type can hold, so `ec` is tested below
    // and the init file then counts as 0. The call sets `ec` anew, so a failed removal above has
    // no effect on it.
    const auto init_bytes = fs::file_size(folder / (run + "_init.mp4"), ec);
    const auto meta = friend_meta(id, created_ms, *video, ec ? 0 : init_bytes, args.share_id, args.site_base);
    state::write_log_line(fmt::format("The share {} is {:.1f} s of video ({:.1f} s by its data), {} segments",
                                      args.share_id, video->video_secs, video->clip.duration, video->segments.size()));
    // meta.json makes the entry whole at the next start, so what FFmpeg cut is on the disk before it.
    if (auto synced = fsutil::sync_files_in(folder); !synced)
        return std::unexpected(save_failure(synced.error()));
    if (auto written = kept::write_meta_file(folder, meta); !written)
        return std::unexpected(save_failure(written.error()));
    // Stays false when the job was cancelled or the callback didn't run, and the guard then
    // deletes the finished folder. The last cancel test, the library entry and keep() sit in one
    // callback, so the folder is kept exactly when the library lists it; a cancel after this point
    // no longer undoes the import.
    bool added = false;
    with_job(args.job, [&](Slot&) {
        if (args.cancel->cancelled()) return;
        parts_.library->with([&](kept::KeptLibrary& library) { library.friend_entries.push_back(meta.summary); });
        guard.keep();
        added = true;
    });
    if (!added) return std::unexpected(std::string(cancelled_text));
    return id;
}

}  // namespace tickreel::import
