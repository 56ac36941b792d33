/*
 * Reads the undo journal from JSON into records, turns records back into text, and trims the list
 * to its limit. Reading is all or nothing: one bad record marks the whole journal unreadable, and
 * that flag travels in the Journal to write_undo_journal, which then moves the old file aside. A
 * caller therefore reads, appends to that same Journal and writes it back; a fresh Journal would
 * lose the flag, and the damaged file would be written over.
 */
#include "runelite/undo_journal.h"

#include <fmt/format.h>

#include "base/fsutil.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/core/log.h"

namespace tickreel::runelite_setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalName = "undo.json";
constexpr const char* kUnreadableName = "undo.unreadable.json";

std::optional<std::string> text_or_null(const json::Value& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

// An absent key passes too, since read_change treats it the same as null. A number or a list
// fails, and the whole change with it.
bool is_text_or_null(const json::Value& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() || it->is_string();
}

std::optional<UndoChange> read_change(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto key = value.find("key");
    if (key == value.end() || !key->is_string() || !is_text_or_null(value, "old") || !is_text_or_null(value, "new"))
        return std::nullopt;
    // Both texts start as none, so an absent "old" or "new" ends up the same as an explicit null.
    UndoChange change{key->get<std::string>(), std::nullopt, std::nullopt};
    if (auto old = value.find("old"); old != value.end()) change.old = text_or_null(*old);
    if (auto neu = value.find("new"); neu != value.end()) change.value = text_or_null(*neu);
    return change;
}

std::optional<UndoRecord> read_record(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    UndoRecord record;
    // Each key is paired with the member it fills, so the four texts share one check. All four are
    // required: a missing one refuses the record.
    for (auto [key, out] : {std::pair{"dir", &record.dir}, std::pair{"file", &record.file},
                            std::pair{"profileName", &record.profileName}, std::pair{"backup", &record.backup}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    auto at = value.find("atMs");
    // A negative or fractional time isn't an unsigned number, so it refuses the record instead of
    // being converted.
    if (at == value.end() || !at->is_number_unsigned()) return std::nullopt;
    record.atMs = at->get<std::uint64_t>();
    auto changes = value.find("changes");
    if (changes == value.end() || !changes->is_array()) return std::nullopt;
    for (const auto& item : *changes) {
        auto change = read_change(item);
        if (!change) return std::nullopt;
        record.changes.push_back(std::move(*change));
    }
    return record;
}

void write_optional(json::TextWriter& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

}  // namespace

Journal read_undo_journal(const fs::path& backups_folder) {
    auto text = fsutil::read_file(backups_folder / kJournalName, 64u << 20);
    if (!text) return {};
    auto document = json::parse(*text);
    Journal journal;
    if (!document || !document->is_array()) return {{}, true};
    for (const auto& item : *document) {
        auto record = read_record(item);
        // The records read so far are dropped, so a partly good file can't pass for a shorter
        // journal.
        if (!record) return {{}, true};
        journal.records.push_back(std::move(*record));
    }
    return journal;
}

std::string journal_text(const std::vector<UndoRecord>& records) {
    json::TextWriter w(json::Layout::pretty);
    w.begin_array();
    for (const auto& record : records) {
        w.begin_object();
        w.key("dir");
        w.string(record.dir);
        w.key("file");
        w.string(record.file);
        w.key("profileName");
        w.string(record.profileName);
        w.key("atMs");
        w.u64(record.atMs);
        w.key("backup");
        w.string(record.backup);
        w.key("changes");
        w.begin_array();
        for (const auto& change : record.changes) {
            w.begin_object();
            w.key("key");
            w.string(change.key);
            w.key("old");
            write_optional(w, change.old);
            w.key("new");
            // The member is value but the key is "new", the one read_change looks for.
            write_optional(w, change.value);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    return w.take();
}

Status write_undo_journal(const fs::path& backups_folder, const Journal& journal) {
    if (journal.unreadable) {
        std::error_code ec;
        // The rename has to come first: the write below puts a new file at this same path.
        fs::rename(backups_folder / kJournalName, backups_folder / kUnreadableName, ec);
        if (!ec)
            state::write_log_line(fmt::format("The RuneLite undo journal couldn't be read; it was kept as {}",
                                              (backups_folder / kUnreadableName).string()));
    }
    return fsutil::write_atomic(backups_folder / kJournalName, journal_text(journal.records), 0600);
}

void append_record(Journal& journal, UndoRecord record) {
    journal.records.push_back(std::move(record));
    // The size check also keeps the subtraction in range: with fewer than 20 records, end() - 20
    // would lie before begin(). With 21 records, just the first is erased.
    if (journal.records.size() > kJournalRecords)
        journal.records.erase(journal.records.begin(),
                              journal.records.end() - static_cast<std::ptrdiff_t>(kJournalRecords));
}

}  // namespace tickreel::runelite_setup
