/*
 * Builds the in-memory list of saved replays from their folders, answers lookups in it and deletes
 * old entries when they take up too much space. load_library sorts the folders into own and
 * friends' entries, and LibraryCell shares the result between threads behind a lock. Trimming runs
 * in steps: plan_trim only picks ids, then enforce_size_limit takes those entries off the list
 * inside the cell and deletes their folders afterwards. An entry's id is its folder's name, which
 * ties the list to the disk.
 */
#include "kept/kept_library.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/text.h"
#include "kept/kept_names.h"
#include "kept/kept_folders.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::kept {

namespace fs = std::filesystem;

namespace {

// The folder's entry, or none when it isn't one. A folder without meta.json is a save, import or deletion
// that never finished: it goes without a word. An unreadable meta.json is logged and goes on the library's
// list of unreadable entries.
std::optional<KeptSummary> load_entry(const fs::path& folder, const std::string& id, KeptLibrary& library) {
    const fs::path meta_path = folder / kMetaFile;
    std::error_code error;
    // Only a certain "not there" deletes the folder; when the check itself fails, the folder stays
    // and the read below is tried. A folder still being filled has no meta.json either, so loading
    // must not run alongside a save into the same kept folder.
    if (!fs::exists(meta_path, error) && !error) {
        fs::remove_all(folder, error);
        return std::nullopt;
    }
    auto text = fsutil::read_file(meta_path);
    auto summary = text ? read_summary(*text) : Result<KeptSummary>(std::unexpected(text.error()));
    if (!summary) {
        state::write_log_line(fmt::format("Skipping saved entry {}: its meta.json is unreadable", id));
        library.unreadable.push_back({id, error_text(summary.error())});
        return std::nullopt;
    }
    // The folder's name overrides any id from the file, since lookups and deletions build the path
    // from it.
    summary->id = id;
    return std::move(*summary);
}

// A directory is listed in no particular order, so the lists need this to run oldest first.
// Entries with equal times stay in the order they were found.
void sort_by_creation(std::vector<KeptSummary>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const KeptSummary& a, const KeptSummary& b) { return a.created_ms < b.created_ms; });
}

// The pointer is const when the list is. It leads into the list's storage, so adding or erasing
// entries can leave it dangling.
template <typename List>
auto find_first(List& list, std::string_view id) -> decltype(&list.front()) {
    auto it = std::find_if(list.begin(), list.end(), [&](const KeptSummary& e) { return e.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Points into the library's lists and is good only while they stay unchanged, which is why
// plan_trim returns ids instead.
struct Candidate {
    const KeptSummary* entry;
    bool friend_entry;
};

// Starred entries and those in `keep_ids` are left out. Own entries come first, and the stable
// sort in plan_trim keeps that order between equal times unless friends go first.
std::vector<Candidate> trim_candidates(const KeptLibrary& library, std::span<const std::string> keep_ids) {
    std::vector<Candidate> candidates;
    auto add = [&](const std::vector<KeptSummary>& list, bool friend_entry) {
        for (const auto& entry : list) {
            if (entry.starred || std::find(keep_ids.begin(), keep_ids.end(), entry.id) != keep_ids.end()) continue;
            candidates.push_back({&entry, friend_entry});
        }
    };
    add(library.own_entries, false);
    add(library.friend_entries, true);
    return candidates;
}

// Entries in `keep_ids` count here although trimming can't pick them; starred ones neither count
// nor go.
std::uint64_t unstarred_bytes(const KeptLibrary& library) {
    std::uint64_t total = 0;
    for (const auto* list : {&library.own_entries, &library.friend_entries})
        for (const auto& entry : *list)
            if (!entry.starred) total = sat_add(total, entry.size_bytes);
    return total;
}

}  // namespace

KeptLibrary load_library(const fs::path& kept_folder) {
    KeptLibrary library;
    library.folder = kept_folder;
    std::error_code error;
    fs::directory_iterator it(kept_folder, error);
    // A folder that can't be listed gives an empty library that still knows its path.
    if (error) return library;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // This has to come before load_entry, which deletes folders without meta.json: a folder
        // whose name is no valid id is passed over and left on disk.
        if (!text::valid_utf8(name) || !is_valid_id(name)) continue;
        std::error_code type_error;
        if (!it->is_directory(type_error)) continue;
        auto entry = load_entry(it->path(), name, library);
        if (!entry) continue;
        // The list an entry goes to settles its `imported` flag, whatever meta.json said. Only own
        // entries have missing details filled in from their detail line.
        if (is_friend(*entry)) {
            entry->kind = KeptKind::imported;
            entry->imported = true;
            library.friend_entries.push_back(std::move(*entry));
        } else {
            entry->imported = false;
            library.own_entries.push_back(kc_from_detail(std::move(*entry)));
        }
    }
    sort_by_creation(library.own_entries);
    sort_by_creation(library.friend_entries);
    std::sort(library.unreadable.begin(), library.unreadable.end(),
              [](const UnreadableEntry& a, const UnreadableEntry& b) { return a.id < b.id; });
    return library;
}

const KeptSummary* find_entry(const KeptLibrary& library, std::string_view id) {
    if (const auto* own = find_first(library.own_entries, id)) return own;
    return find_first(library.friend_entries, id);
}

KeptSummary* find_entry(KeptLibrary& library, std::string_view id) {
    if (auto* own = find_first(library.own_entries, id)) return own;
    return find_first(library.friend_entries, id);
}

const KeptSummary* find_in_list(std::span<const KeptSummary> list, std::string_view id) { return find_first(list, id); }

// Walks the list backwards: the library's lists run oldest first, so the copy starts with the
// newest.
std::vector<KeptSummary> clone_entries(std::span<const KeptSummary> list) {
    return std::vector<KeptSummary>(list.rbegin(), list.rend());
}

std::uint64_t total_size_bytes(const KeptLibrary& library) {
    std::uint64_t total = 0;
    for (const auto* list : {&library.own_entries, &library.friend_entries})
        for (const auto& entry : *list) total = sat_add(total, entry.size_bytes);
    return total;
}

// Takes the entry off the list only; its folder is left to the caller. Pointers from find_entry
// into that list may no longer be valid afterwards.
std::optional<KeptSummary> remove_entry(KeptLibrary& library, std::string_view id) {
    for (auto* list : {&library.own_entries, &library.friend_entries}) {
        auto it = std::find_if(list->begin(), list->end(), [&](const KeptSummary& e) { return e.id == id; });
        if (it == list->end()) continue;
        KeptSummary removed = std::move(*it);
        list->erase(it);
        return removed;
    }
    return std::nullopt;
}

bool remove_unreadable(KeptLibrary& library, std::string_view id) {
    return std::erase_if(library.unreadable, [&](const UnreadableEntry& e) { return e.id == id; }) > 0;
}

// A budget of 0 means no limit. Otherwise the oldest candidates go until the rest fits: with sizes
// 4, 5 and 6 from oldest to newest and a budget of 10, the total of 15 drops to 11 and then 6, so
// two are picked. `room_bytes` counts as if already used. With `friends_first` even a new friend's
// entry goes before an old own one. If starred or kept entries leave too few candidates, the plan
// ends above the budget.
std::vector<TrimPick> plan_trim(const KeptLibrary& library, std::uint64_t budget_bytes,
                                std::span<const std::string> keep_ids, std::uint64_t room_bytes, bool friends_first) {
    std::uint64_t total = sat_add(unstarred_bytes(library), room_bytes);
    if (budget_bytes == 0 || total <= budget_bytes) return {};
    auto candidates = trim_candidates(library, keep_ids);
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (friends_first && a.friend_entry != b.friend_entry) return a.friend_entry;
        return a.entry->created_ms < b.entry->created_ms;
    });
    std::vector<TrimPick> picks;
    for (const auto& candidate : candidates) {
        if (total <= budget_bytes) break;
        picks.push_back({candidate.entry->id, candidate.friend_entry});
        total = sat_sub(total, candidate.entry->size_bytes);
    }
    return picks;
}

void LibraryCell::replace(KeptLibrary library) {
    std::lock_guard hold(mutex_);
    library_ = std::move(library);
}

fs::path LibraryCell::folder() const {
    return with([](const KeptLibrary& library) { return library.folder; });
}

// True only for a file directly inside a friend's entry; own entries give false. The path is
// compared as well as the id, so a folder of the same name elsewhere doesn't count.
bool is_entry_folder(const LibraryCell& library, const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (folder.empty()) return false;
    const std::string id = folder.filename().string();
    if (!is_valid_id(id)) return false;
    return library.with([&](const KeptLibrary& lib) {
        return find_in_list(lib.friend_entries, id) != nullptr && folders::same_path(lib.folder / id, folder);
    });
}

// The creation time comes from the library, the titles from meta.json, which is read outside the
// library call so that disk access doesn't hold up other users of the cell. An unreadable or
// malformed file gives none, while one without an "audio" array gives an entry with no titles.
std::optional<EntryAudio> audio_streams_of_entry(const LibraryCell& library, const fs::path& file) {
    if (!is_entry_folder(library, file)) return std::nullopt;
    const fs::path folder = file.parent_path();
    const std::string id = folder.filename().string();
    const auto created_ms = library.with([&](const KeptLibrary& lib) -> std::optional<std::int64_t> {
        const KeptSummary* entry = find_entry(lib, id);
        return entry ? std::optional(entry->created_ms) : std::nullopt;
    });
    if (!created_ms) return std::nullopt;
    auto text = fsutil::read_file(folder / kMetaFile);
    if (!text) return std::nullopt;
    // With exceptions switched off, a parse error comes back as a discarded value, tested next.
    const auto meta = nlohmann::json::parse(*text, nullptr, false);
    if (meta.is_discarded()) return std::nullopt;
    EntryAudio out{.created_ms = *created_ms};
    if (meta.is_object() && meta.contains("audio") && meta["audio"].is_array()) {
        for (const auto& title : meta["audio"]) {
            if (title.is_string()) out.titles.push_back(title.get<std::string>());
        }
    }
    return out;
}

std::uint64_t LibraryCell::total_size_bytes() const {
    // The qualifier is needed: the member of the same name hides the free function here.
    return with([](const KeptLibrary& library) { return kept::total_size_bytes(library); });
}

std::size_t LibraryCell::entry_count() const {
    return with([](const KeptLibrary& library) { return library.own_entries.size() + library.friend_entries.size(); });
}

// Friends' entries aren't searched, so their ids give none. The result is a copy with its full
// path and stays usable when the library changes.
std::optional<FoundKept> find_kept(const LibraryCell& library, std::string_view id) {
    if (!is_valid_id(id)) return std::nullopt;
    return library.with([&](const KeptLibrary& l) -> std::optional<FoundKept> {
        const KeptSummary* entry = find_in_list(l.own_entries, id);
        if (!entry) return std::nullopt;
        return FoundKept{*entry, l.folder / entry->id};
    });
}

// A GB is 2^30 bytes here, so 0.5 gives 536,870,912.
std::uint64_t budget_bytes(double kept_max_gb) {
    const double bytes = kept_max_gb * 1073741824.0;
    // Written as a negation so that NaN ends up here too, along with zero and negative settings;
    // plan_trim takes the 0 as no limit.
    if (!(bytes > 0)) return 0;
    // As a double this constant rounds to 2^64, so whatever gets past the test fits the cast.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

// The entries leave the list before their folders are deleted, so a lookup made meanwhile no
// longer finds them. The entry named by `keep_id` and the one being exported are spared, but their
// sizes still count towards the limit.
void enforce_size_limit(const state::AppState& state, LibraryCell& library, buffer::IndexCell& index,
                        const std::optional<std::string>& keep_id, bool friends_first,
                        const std::optional<fs::path>& export_folder, bool friends_only) {
    const double limit = state::read_settings(state).kept_max_gb;
    const std::uint64_t budget = budget_bytes(limit);
    std::vector<KeptSummary> removed;
    fs::path folder;
    library.with([&](KeptLibrary& lib) {
        folder = lib.folder;
        std::vector<std::string> keep_ids;
        if (keep_id) keep_ids.push_back(*keep_id);
        if (auto exporting = id_from_path(lib.folder, export_folder)) keep_ids.push_back(*exporting);
        // Spares own entries by id; their bytes stay in the total, so friends' entries may all go
        // and the limit still be exceeded.
        if (friends_only)
            for (const auto& own : lib.own_entries) keep_ids.push_back(own.id);
        for (const auto& pick : plan_trim(lib, budget, keep_ids, 0, friends_first)) {
            if (auto entry = remove_entry(lib, pick.id)) removed.push_back(std::move(*entry));
        }
    });
    // Runs outside the library call, so slow deletions don't block the cell. A folder that can't
    // be removed doesn't stop the others.
    for (const auto& entry : removed) {
        state::write_log_line(
            fmt::format("Deleting saved entry {} \"{}\" to stay under {} GB", entry.id, entry.title, limit));
        (void)remove_entry_folder(folder / entry.id);
    }
    if (!removed.empty()) index.with([](buffer::BufferIndex& i) { i.forget_linked_keys(); });
}

}  // namespace tickreel::kept
