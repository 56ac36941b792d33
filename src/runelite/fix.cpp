/*
 * Writes a plan's settings into a RuneLite profile and later puts them back. Both routes take the
 * same lock, find the target profile and call run_change with a function that works out the edits
 * from the settings file it is given. A fix that changed something appends a record to the undo
 * journal; an undo takes the newest record of the profile, compares it with the present settings
 * and then removes it from the journal. Both answer with a new check of the profile, made after
 * the change.
 */
#include "runelite/fix.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "runelite/check.h"
#include "runelite/plan.h"
#include "state/core/log.h"

namespace tickreel::runelite {

namespace {

using runelite_setup::SettingsEdit;
using runelite_setup::SetupError;

// Keeps the warning key in the answer in both cases, as JSON null when there is nothing to warn
// about.
nlohmann::json warning_json(const std::optional<std::string>& warning) {
    return warning ? nlohmann::json(*warning) : nlohmann::json(nullptr);
}

// The runelite.externalPlugins rule: the names the fix added go, every other piece stays as written.
std::optional<std::string> plugins_without_added(const runelite_setup::UndoChange& change,
                                                 std::optional<std::string_view> present) {
    // A missing value counts as an empty list. With "a,b" before the fix and "a,b,c" after it,
    // only "c" counts as added.
    const std::string old_text = change.old.value_or(""), new_text = change.value.value_or("");
    auto old_names = text::split_trim(old_text, ',');
    std::vector<std::string_view> added;
    for (auto name : text::split_trim(new_text, ','))
        if (!name.empty() && std::find(old_names.begin(), old_names.end(), name) == old_names.end())
            added.push_back(name);
    // The pieces below are views into this copy, so it has to live until the remaining text is put
    // together.
    std::string present_text(present.value_or(""));
    std::vector<std::string_view> pieces;
    // Splits without trimming, so that spaces and empty pieces survive: "a, b,,c" gives "a", " b",
    // "" and "c". An empty text gives one empty piece.
    for (std::size_t start = 0;;) {
        auto comma = present_text.find(',', start);
        pieces.push_back(std::string_view(present_text)
                             .substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string remaining;
    std::size_t kept = 0;
    for (auto piece : pieces) {
        // Names are compared trimmed, but the piece is appended untrimmed, which leaves the
        // player's spacing as it was.
        if (std::find(added.begin(), added.end(), text::trim(piece)) != added.end()) continue;
        // Counts pieces instead of asking whether remaining is empty, because the first kept piece
        // may itself be empty. Taking "c" out of ",a,c" has to give ",a", with its leading comma.
        if (kept++ > 0) remaining += ',';
        remaining.append(piece);
    }
    // No value means that none of the added names was there to remove. An empty string is a
    // different result: every piece was an added name, and the list ends up empty.
    if (kept == pieces.size()) return std::nullopt;
    return remaining;
}

Refusal refusal_of(const SetupError& error) { return runelite_setup::error_answer(error); }

// Runs change_settings with the shared backups folder and turns its error into the status and
// sentence to answer. The edit function is moved in, but it captures by reference, so what it
// collects lands in the calling route's variables.
std::expected<runelite_setup::ChangeMade, Refusal> run_change(const ChangeWork& work,
                                                              const runelite_setup::ChangeTarget& target,
                                                              std::string kind, runelite_setup::EditMaker edits) {
    runelite_setup::ChangeInput input{target, std::move(kind), std::move(edits), backups_folder(work.state)};
    auto made = runelite_setup::change_settings(input, {work.setup.machine, work.clock, work.files});
    if (!made) return std::unexpected(refusal_of(made.error()));
    return std::move(*made);
}

}  // namespace

UndoEdits undo_edits(const runelite_setup::UndoRecord& record, const Settings& settings) {
    UndoEdits out;
    for (const auto& change : record.changes) {
        auto present = runelite_props::get(settings, change.key);
        std::optional<std::string> present_text = present ? std::optional<std::string>(*present) : std::nullopt;
        std::string label = setting_label(change.key);
        // Both sides are optional, so a setting the fix removed matches one that is still absent.
        // If a fix changed "5" to "1", a present "1" goes back to "5", while a present "3" is the
        // player's own and is kept. A setting that had no value before the fix gets an edit
        // without a value.
        if (present_text == change.value) {
            out.edits.push_back({change.key, change.old});
            out.restored.push_back(std::move(label));
        } else if (change.key == "runelite.externalPlugins") {
            // The list differs from what the fix wrote, so the old text can't simply be put back
            // without losing the player's later changes. Only the added names are taken out, and
            // if none is left the setting counts as kept.
            if (auto remaining = plugins_without_added(change, present)) {
                out.edits.push_back({change.key, std::move(*remaining)});
                out.restored.push_back(std::move(label));
            } else {
                out.kept.push_back(std::move(label));
            }
        } else {
            out.kept.push_back(std::move(label));
        }
    }
    return out;
}

std::expected<nlohmann::json, Refusal> fix_route(const ChangeWork& work, const FixRequest& request) {
    // Held until the answer is built, so that another fix or undo on the same Setup can't come
    // between the change, the journal update and the check.
    std::lock_guard changing(work.setup.changing);
    auto target = runelite_setup::find_target(work.state, work.setup.machine, request.profile);
    if (!target) return std::unexpected(target.error());
    const std::uint16_t port = work.state.startup_settings.port;
    std::vector<std::string> labels;
    // The plan is made from the file passed in, not from an earlier reading, so the fingerprint is
    // compared with the settings about to be edited.
    auto edits = [&](const runelite_props::PropsFile& file) -> std::expected<std::vector<SettingsEdit>, SetupError> {
        auto seed = plan_seed(target->folder, settings_file_name(target->profile));
        auto plan = make_plan(file.entries, request.options, port, seed);
        // A plan that differs from the one the player saw is refused before an edit is made. A
        // request without a fingerprint skips this comparison.
        if (request.fingerprint && *request.fingerprint != plan.fingerprint)
            return std::unexpected(SetupError::changed());
        std::vector<SettingsEdit> list;
        for (const auto& change : plan.changes) {
            labels.push_back(change.label);
            list.push_back({change.key, change.value});
        }
        return list;
    };
    auto made = run_change(work, *target, "fix", edits);
    if (!made) return std::unexpected(made.error());
    std::optional<std::string> warning;
    // An empty backup path means there is nothing to undo: no record is written, and the labels
    // collected for the plan are cleared so that the answer names no changed settings.
    if (!made->backup.empty()) {
        warning = runelite_setup::readback_warning(made->read_back);
        // The journal is updated after the settings are written. If saving it fails, the answer is
        // a 500 although the new settings stay in place.
        auto journal = runelite_setup::read_undo_journal(backups_folder(work.state));
        runelite_setup::append_record(
            journal, {target->folder.string(), settings_file_name(target->profile), target->profile.name,
                      static_cast<std::uint64_t>(work.clock.wall_ms()), made->backup, made->changes});
        if (auto written = runelite_setup::write_undo_journal(backups_folder(work.state), journal); !written)
            return std::unexpected(Refusal{500, fmt::format("The settings were changed, but Undo couldn't be saved: {}",
                                                            error_text(written.error()))});
        state::write_log_line(
            fmt::format("Changed {} RuneLite settings in the profile \"{}\" (backup in runelite-backups)",
                        labels.size(), target->profile.name));
        if (warning) state::write_log_line("RuneLite's settings file couldn't be read back after the change");
    } else {
        labels.clear();
    }
    return nlohmann::json{{"changed", labels},
                          {"check", check_json(work.state, work.setup.machine, request.profile)},
                          {"warning", warning_json(warning)}};
}

std::expected<nlohmann::json, Refusal> undo_route(const ChangeWork& work, std::optional<std::int64_t> profile) {
    std::lock_guard changing(work.setup.changing);
    auto target = runelite_setup::find_target(work.state, work.setup.machine, profile);
    if (!target) return std::unexpected(target.error());
    auto record = latest_undo(backups_folder(work.state), target->folder, target->profile);
    if (!record) return std::unexpected(Refusal{404, "There's no fix of this profile to undo"});
    // Filled by the edit function while run_change runs, and read afterwards for the log line and
    // for the kept and restored lists.
    UndoEdits planned;
    auto edits = [&](const runelite_props::PropsFile& file) -> std::expected<std::vector<SettingsEdit>, SetupError> {
        planned = undo_edits(*record, file.entries);
        return planned.edits;
    };
    auto made = run_change(work, *target, "undo", edits);
    // Returning here leaves the journal untouched, so a failed undo can be tried again with the
    // same record.
    if (!made) return std::unexpected(made.error());
    std::optional<std::string> warning;
    if (!made->backup.empty()) warning = runelite_setup::readback_warning(made->read_back);
    // The record goes even if nothing could be put back, since this is not tied to a backup having
    // been made. The next undo then reaches the fix before it.
    auto journal = runelite_setup::read_undo_journal(backups_folder(work.state));
    // Searches from the newest record back, matching the file name and the time of the fix.
    auto undone = std::find_if(journal.records.rbegin(), journal.records.rend(),
                               [&](const auto& r) { return r.file == record->file && r.atMs == record->atMs; });
    // A reverse iterator's base() points one past its element, so it is stepped on once before
    // converting. With three records and the last one found, undone.base() is the end, while
    // std::next(undone).base() is the third record.
    if (undone != journal.records.rend()) journal.records.erase(std::next(undone).base());
    if (auto written = runelite_setup::write_undo_journal(backups_folder(work.state), journal); !written)
        return std::unexpected(
            Refusal{500, fmt::format("The settings were put back, but the undo record couldn't be updated: {}",
                                     error_text(written.error()))});
    state::write_log_line(fmt::format("Undid the fix of the RuneLite profile \"{}\" ({} settings put back)",
                                      target->profile.name, planned.restored.size()));
    if (warning) state::write_log_line("RuneLite's settings file couldn't be read back after the undo");
    return nlohmann::json{{"check", check_json(work.state, work.setup.machine, profile)},
                          {"kept", planned.kept},
                          {"restored", planned.restored},
                          {"warning", warning_json(warning)}};
}

}  // namespace tickreel::runelite
