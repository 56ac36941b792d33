// The one way the program changes a RuneLite profile's settings file (for the fix and its undo): only
// while RuneLite neither runs nor holds its lock, with a backup of the exact bytes first, the edited
// text checked against the text as read, written through a temporary file and read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "runelite/profiles.h"
#include "runelite/props.h"
#include "runelite/undo_journal.h"

namespace tickreel::runelite_setup {

namespace fs = std::filesystem;

struct SetupError {
    enum class Kind { Running, Changed, Refused, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // what was found running, or the sentence to answer

    static SetupError running(std::string what) { return {Kind::Running, std::move(what)}; }
    static SetupError changed() { return {Kind::Changed, {}}; }
    static SetupError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
    static SetupError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
};

// The status and sentence to answer; writes the log line of a Running refusal.
Refusal error_answer(const SetupError& error);

struct SettingsEdit {
    std::string key;
    std::optional<std::string> value;  // none removes the key
};

// The settings file name without its trailing ".properties": the profile's name, "-" and its id.
std::string settings_stem(std::string_view file_name);
// "{stem}-{YYYYMMDD-HHMMSS-mmm}-{kind}.properties", the stamp in UTC.
std::string backup_name(std::string_view stem, std::int64_t wall_ms, std::string_view kind);

struct BackupFile {
    std::string name;
    std::string stamp;
};
std::vector<BackupFile> list_backups(const fs::path& backups_folder, std::string_view stem);
// Keeps the stem's newest 10 backups, and always `just_made`.
void prune_backups(const fs::path& backups_folder, std::string_view stem, std::string_view just_made);

// Nothing, or the reason the edited text doesn't say exactly what the changes meant.
std::optional<std::string> verify_edit(const runelite_props::Entries& as_read, std::string_view edited,
                                       const std::vector<UndoChange>& changes);

// The file operations of a change, which tests replace to fail each one.
class SettingsFiles {
public:
    virtual ~SettingsFiles() = default;
    // Writes a whole file with `mode`: created new when `exclusive`, else created or overwritten.
    virtual Status write_file(const fs::path& path, std::string_view bytes, mode_t mode, bool exclusive);
    virtual Status sync(const fs::path& path);
    virtual Status rename(const fs::path& from, const fs::path& to);
};

struct ChangeTarget {
    fs::path folder;  // the RuneLite folder
    runelite::Profile profile;
};

// Finds what a change is made to: the RuneLite folder and the profile asked for (or chosen), or the lookup's refusal.
std::expected<ChangeTarget, Refusal> find_target(const state::AppState& state, const runelite::Machine& machine,
                                                 std::optional<std::int64_t> asked);

using EditMaker = std::function<std::expected<std::vector<SettingsEdit>, SetupError>(const runelite_props::PropsFile&)>;

struct ChangeInput {
    ChangeTarget target;
    std::string kind;  // "fix" or "undo", the backup's kind
    EditMaker edits;
    fs::path backups_folder;
};

struct ChangeMade {
    std::string backup;  // empty when nothing needed changing
    std::vector<UndoChange> changes;
    bool read_back = true;
};

struct ChangeDeps {
    const runelite::Machine& machine;
    const Clock& clock;
    SettingsFiles& files;
};

// Runs the change; the caller holds the set-up's change lock around it and its answer.
std::expected<ChangeMade, SetupError> change_settings(const ChangeInput& input, const ChangeDeps& deps);

// None when read back; else the sentence the answer carries.
std::optional<std::string> readback_warning(bool read_back);

}  // namespace tickreel::runelite_setup
