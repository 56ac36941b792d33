// The journals the program reads back at start to finish what a crash stopped: the recordings move's,
// the RuneLite set-up's undo journal, and the saves and clips that were waiting for their footage. Each
// that reads is written again and reads back the same; one that doesn't read is kept beside, never lost.
// An input is recordings-move.json, undo.json, pending-keeps.json and pending-clips.json, cut apart by
// fuzz::kCut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "base/fsutil.h"
#include "clips/clips.h"
#include "fuzz_input.h"
#include "runelite/undo_journal.h"
#include "kept/kept_jobs.h"
#include "state/core/log.h"
#include "state/folders/move_journal.h"

namespace {

using namespace tickreel;
namespace fs = std::filesystem;

std::optional<std::string> file_text(const fs::path& path) {
    auto text = fsutil::read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

void move_journal(std::string_view text) {
    auto journal = folders::read_journal(text);
    if (!journal) return;
    auto back = folders::read_journal(folders::journal_text(*journal));
    if (!back || back->mode != journal->mode || back->from != journal->from || back->to != journal->to ||
        back->committed != journal->committed)
        std::abort();
}

void undo_journal(std::string_view text) {
    const auto folder = fuzz::fresh_folder("undo");
    fuzz::write_file(folder / "undo.json", text);
    auto journal = runelite_setup::read_undo_journal(folder);
    if (!journal.unreadable) {
        fuzz::write_file(folder / "undo.json", runelite_setup::journal_text(journal.records));
        auto back = runelite_setup::read_undo_journal(folder);
        if (back.unreadable || back.records != journal.records) std::abort();
    }
    runelite_setup::append_record(journal, {.dir = "/home/ann/.runelite", .file = "default-1.properties"});
    if (!runelite_setup::write_undo_journal(folder, journal)) return;
    if (journal.unreadable && file_text(folder / "undo.unreadable.json") != std::string(text)) std::abort();
}

// A journal that doesn't read is kept beside as "{name}.bad" with the bytes it had.
void kept_if_refused(const fs::path& file, std::string_view text, bool read) {
    if (!read && file_text(fs::path(file.string() + ".bad")) != std::string(text)) std::abort();
}

void waiting_work(std::string_view keeps, std::string_view clips) {
    const auto folder = fuzz::fresh_folder("waiting");
    const ManualClock clock;
    const auto keeps_file = folder / std::string(kept::kPendingKeepsFile);
    fuzz::write_file(keeps_file, keeps);
    kept::PendingSaves saves(folder);
    saves.restore(clock);
    kept_if_refused(keeps_file, keeps, kept::read_pending_keeps(keeps, 0).has_value());
    const auto jobs = saves.copy();
    auto back = kept::read_pending_keeps(kept::pending_keeps_json(jobs), 0);
    if (!back || back->size() != jobs.size()) std::abort();

    const auto clips_file = folder / std::string(clips::kPendingClipsFile);
    fuzz::write_file(clips_file, clips);
    clips::PendingClips waiting(folder);
    waiting.restore(clock);
    kept_if_refused(clips_file, clips, clips::read_pending_clips(clips, 0).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool logging = state::open_log("/dev/null").has_value();
    (void)logging;
    const auto parts = fuzz::cut(fuzz::as_text(data, size), 4);
    move_journal(parts[0]);
    undo_journal(parts[1]);
    waiting_work(parts[2], parts[3]);
    return 0;
}
