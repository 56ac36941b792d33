// The undo journal, undo.json in the backups folder: what each fix changed, newest last, at most 20.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tickreel::runelite_setup {

inline constexpr std::size_t kJournalRecords = 20;

struct UndoChange {
    std::string key;
    std::optional<std::string> old;    // none: the key was absent
    std::optional<std::string> value;  // "new": none when the change removed the key
    bool operator==(const UndoChange&) const = default;
};

struct UndoRecord {
    std::string dir;
    std::string file;
    std::string profileName;
    std::uint64_t atMs = 0;
    std::string backup;
    std::vector<UndoChange> changes;
    bool operator==(const UndoRecord&) const = default;
};

struct Journal {
    std::vector<UndoRecord> records;
    bool unreadable = false;  // undo.json is there but can't be used: it reads as empty
};

// Missing reads as empty, and so does a file that can't be used (marked unreadable).
Journal read_undo_journal(const std::filesystem::path& backups_folder);

// Writes the records in the 2-space layout through a temporary file. When the journal read was unreadable,
// its file is first kept aside as undo.unreadable.json (and logged), so the damaged text isn't lost.
Status write_undo_journal(const std::filesystem::path& backups_folder, const Journal& journal);

// The journal's text as written.
std::string journal_text(const std::vector<UndoRecord>& records);

// Adds a record at the end and keeps only the newest 20.
void append_record(Journal& journal, UndoRecord record);

}  // namespace tickreel::runelite_setup
