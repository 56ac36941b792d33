// The saved-replay library: the program's list of saved replays, one summary per entry folder of the
// kept folder, split into the player's own and friends' imported ones. Built from disk at start; the
// save, the import, starring and deleting change it afterwards. Its one lock is inside LibraryCell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer/buffer.h"
#include "kept/kept_meta.h"
#include "state/app_state.h"

namespace tickreel::kept {

// An entry folder whose meta.json doesn't read. It is listed so that the player sees it and can delete
// it; nothing opens, trims or removes it otherwise, since its footage may be all the player has of it.
struct UnreadableEntry {
    std::string id;
    std::string reason;  // why meta.json doesn't read
};

struct KeptLibrary {
    std::filesystem::path folder;             // the kept folder; an entry's folder is folder / id
    std::vector<KeptSummary> own_entries;     // oldest first after loading; new ones appended
    std::vector<KeptSummary> friend_entries;  // likewise
    std::vector<UnreadableEntry> unreadable;  // by id
};

// Reads every entry folder of `kept_folder`; never fails. Removes id-named folders without meta.json
// (a save, import or deletion that didn't finish), logs those whose meta.json doesn't read and lists
// them apart, leaving their folders as they are.
KeptLibrary load_library(const std::filesystem::path& kept_folder);

// The first entry with that id, own entries first.
const KeptSummary* find_entry(const KeptLibrary& library, std::string_view id);
KeptSummary* find_entry(KeptLibrary& library, std::string_view id);
const KeptSummary* find_in_list(std::span<const KeptSummary> list, std::string_view id);
// The list newest first (last entry first).
std::vector<KeptSummary> clone_entries(std::span<const KeptSummary> list);
std::uint64_t total_size_bytes(const KeptLibrary& library);
// Removes the first entry with that id (own entries first); the others keep their order.
std::optional<KeptSummary> remove_entry(KeptLibrary& library, std::string_view id);
// Removes the unreadable entry with that id from its list; false when there is none.
bool remove_unreadable(KeptLibrary& library, std::string_view id);

struct TrimPick {
    std::string id;
    bool friend_entry = false;
};
// The unstarred entries to delete, in order, until the unstarred total plus `room_bytes` is within
// `budget_bytes` (0: no limit). Entries in `keep_ids` are never picked.
std::vector<TrimPick> plan_trim(const KeptLibrary& library, std::uint64_t budget_bytes,
                                std::span<const std::string> keep_ids, std::uint64_t room_bytes, bool friends_first);

// The library behind its own lock. A function holds it without taking another subsystem's lock; the rules
// take it inside the waiting saves' lock, the one order of the two (kept_jobs.h).
class LibraryCell {
public:
    LibraryCell() = default;
    LibraryCell(const LibraryCell&) = delete;
    LibraryCell& operator=(const LibraryCell&) = delete;

    template <class Work>
    decltype(auto) with(Work&& work) {
        std::lock_guard hold(mutex_);
        return std::forward<Work>(work)(library_);
    }
    template <class Work>
    decltype(auto) with(Work&& work) const {
        std::lock_guard hold(mutex_);
        return std::forward<Work>(work)(std::as_const(library_));
    }

    void replace(KeptLibrary library);
    std::filesystem::path folder() const;
    std::uint64_t total_size_bytes() const;
    std::size_t entry_count() const;

private:
    mutable std::mutex mutex_;
    KeptLibrary library_;
};

// One of the player's own saved replays (never a friend's) and its folder.
struct FoundKept {
    KeptSummary summary;
    std::filesystem::path folder;
};
// None when `id` isn't of a saved replay's form or no own saved replay has it.
std::optional<FoundKept> find_kept(const LibraryCell& library, std::string_view id);
// True when the folder holding `file` is the folder of a friend's imported replay in the library; the
// player's own saved replays give false.
bool is_entry_folder(const LibraryCell& library, const std::filesystem::path& file);

// A friend's replay's sound: the titles of its meta.json "audio" list, in order, and when it was made.
struct EntryAudio {
    std::vector<std::string> titles;
    std::int64_t created_ms = 0;
};
// The sound of the friend's replay whose folder holds `file`; none for any other file (the player's own
// saved replays included), an entry the library no longer has, or a meta.json that doesn't read as JSON.
// Takes the library's lock itself and reads meta.json after releasing it.
std::optional<EntryAudio> audio_streams_of_entry(const LibraryCell& library, const std::filesystem::path& file);

// "keptMaxGb" as bytes: 0 (no limit) for 0, negative or not a number; saturating above the range.
std::uint64_t budget_bytes(double kept_max_gb);

// Deletes the oldest unstarred entries while the library is over "keptMaxGb", sparing `keep_id` and the
// folder an export reads (`export_folder`), each logged "Deleting saved entry {} "{}" to stay under {} GB".
// After a deletion the buffer's cache of hard-linked segments is forgotten, so the upkeep counts afresh.
// `friends_only` spares every one of the player's own entries too.
void enforce_size_limit(const state::AppState& state, LibraryCell& library, buffer::IndexCell& index,
                        const std::optional<std::string>& keep_id, bool friends_first,
                        const std::optional<std::filesystem::path>& export_folder = std::nullopt,
                        bool friends_only = false);

}  // namespace tickreel::kept
