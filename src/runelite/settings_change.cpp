/*
 * Changes a settings file in a fixed order, each step depending on the ones before it.
 * change_settings refuses hopeless cases, takes RuneLite's lock, reads and parses the file, asks
 * the caller for edits, applies them to a copy, checks the copy against the original, backs up the
 * bytes as read, and only then replaces the file by renaming a temporary one over it. The bytes
 * and file identity from that first read travel along in Prepared, so the backup and the last
 * check before the rename speak of the same content. Errors travel as SetupError, which
 * error_answer turns into a status and sentence. The backup helpers share one file name layout,
 * which backup_name writes and is_backup_body recognises.
 */
#include "runelite/settings_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/system_text.h"
#include "base/text.h"
#include "base/write_all.h"
#include "platform/record_lock.h"
#include "state/core/log.h"

namespace tickreel::runelite_setup {

namespace {

using namespace std::chrono_literals;

// Keys that apply_edits refuses outright, whatever value the edit carries, even the one already in
// the file.
constexpr std::array<std::string_view, 6> kNeverChanged = {
    "dinkplugin.ignoredNames", "dinkplugin.nameFilterMode",   "dinkplugin.discordWebhook",
    "dinkplugin.importPolicy", "dinkplugin.dynamicConfigUrl", "combatlogger.runelogsAccessKey"};
constexpr auto kLockWait = 5s;
// Used between tries for the lock and between tries of the rename.
constexpr auto kRetryPause = 100ms;
// Eleven tries have ten pauses of 100 ms between them, so a rename that keeps failing is given up
// after about a second.
constexpr int kRenameTries = 11;
constexpr std::size_t kBackupsKept = 10;
// The length of "YYYYMMDD-HHMMSS-mmm": 8 + 1 + 6 + 1 + 3. It must stay in step with backup_name
// and with the dash positions in is_backup_body.
constexpr std::size_t kStampLength = 19;

// The held lock of RuneLite's lock file; going out of scope releases it, and removes the lock file when
// this program made it.
class SettingsLock {
public:
    static std::expected<SettingsLock, SetupError> take(const fs::path& lock_path, const Clock& clock);
    SettingsLock(SettingsLock&&) = default;
    ~SettingsLock() {
        // A lock that was moved from holds no descriptor, so only the last owner releases it and
        // removes the file.
        if (!fd_) return;
        platform::release_record_lock(std::move(fd_));
        if (created_) remove_quietly(path_);
    }

    // Drops the error on purpose: it serves clean-up, where the caller already has its own result
    // to report. A file that is already gone is no error either.
    static void remove_quietly(const fs::path& path) {
        std::error_code ec;
        fs::remove(path, ec);
    }

private:
    SettingsLock(platform::UniqueFd fd, fs::path path, bool created)
        : fd_(std::move(fd)), path_(std::move(path)), created_(created) {}
    platform::UniqueFd fd_;
    fs::path path_;
    bool created_ = false;
};

std::expected<SettingsLock, SetupError> SettingsLock::take(const fs::path& lock_path, const Clock& clock) {
    std::error_code ec;
    // Looked up before the first try, since afterwards the file may exist because of this program.
    // symlink_status doesn't follow links, so a dangling link counts as present and is left in
    // place.
    const bool created = !fs::exists(fs::symlink_status(lock_path, ec));
    const auto deadline = clock.deadline_in(kLockWait);
    for (;;) {
        // Two layers of result: the outer one fails when the lock file can't be opened, which ends
        // the wait at once; an empty inner one means someone else holds the lock, which is worth
        // another try.
        auto attempt = platform::try_record_lock(lock_path);
        if (!attempt) {
            if (created) remove_quietly(lock_path);
            return std::unexpected(
                SetupError::failed(fmt::format("Can't open RuneLite's lock file: {}", system_text(attempt.error()))));
        }
        if (*attempt) return SettingsLock(std::move(**attempt), lock_path, created);
        // Tested after a try, so the lock is tried at least once however the clock stands.
        if (deadline.passed()) {
            if (created) remove_quietly(lock_path);
            return std::unexpected(SetupError::running("RuneLite is saving its settings"));
        }
        clock.sleep_for(kRetryPause);
    }
}

// The settings file as read: its bytes and which file it was.
struct ReadSettings {
    std::string bytes;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Fills `failure` only when it returns nothing. The identity is taken before the bytes: if the
// file is replaced in between, the old inode is stored with the new bytes, and still_as_read then
// finds a mismatch and the change is refused.
std::optional<ReadSettings> read_settings_file(const fs::path& path, std::string& failure) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        failure = os_error_text(errno);
        return std::nullopt;
    }
    auto bytes = fsutil::read_file(path, runelite::kMostSettingsFileBytes);
    if (!bytes) {
        failure = system_text(bytes.error());
        return std::nullopt;
    }
    return ReadSettings{std::move(*bytes), st.st_dev, st.st_ino};
}

// A writer that skips RuneLite's lock could have changed the file since it was read.
bool still_as_read(const fs::path& path, const ReadSettings& read) {
    // The reason doesn't matter here: a file that can't be read now counts as changed.
    std::string ignored;
    auto now = read_settings_file(path, ignored);
    // Identity is compared as well as content, so a file replaced by another with equal bytes is
    // refused too.
    return now && now->dev == read.dev && now->ino == read.ino && now->bytes == read.bytes;
}

// Takes what stands between the stem's dash and ".properties", such as "19700102-010101-007-fix".
// The last dash must be at index 19, right after the stamp, with dashes at 8 and 15 and digits
// elsewhere. This keeps stems apart: for the stem "main", a backup of "main-2" leaves "2-1970...",
// whose last dash is at 21.
bool is_backup_body(std::string_view body) {
    auto dash = body.rfind('-');
    if (dash != kStampLength) return false;
    auto kind = body.substr(dash + 1);
    if (kind != "fix" && kind != "undo") return false;
    for (std::size_t i = 0; i < kStampLength; ++i) {
        bool want_dash = i == 8 || i == 15;
        if (want_dash ? body[i] != '-' : (body[i] < '0' || body[i] > '9')) return false;
    }
    return true;
}

// Clears temporary files that an interrupted change left behind. The minute's grace spares one
// that another run may still be writing.
void remove_stale_temps(const fs::path& folder) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - 1min;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        std::error_code time_ec;
        // On failure last_write_time returns the earliest possible time, which would pass as old;
        // the !time_ec after it keeps such a file from being removed.
        if (name.starts_with("tickreel-") && name.ends_with(".tmp") && it->last_write_time(time_ec) < limit && !time_ec)
            SettingsLock::remove_quietly(it->path());
    }
}

// The replacement is a new file, so it has to be given the old one's permission bits; if those
// can't be read, only the owner gets access.
mode_t file_mode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
}

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns the last try's result. kRenameTries must be above zero: with no try made, the default
// Status would report success.
Status rename_with_retries(SettingsFiles& files, const fs::path& from, const fs::path& to) {
    Status renamed;
    for (int attempt = 0; attempt < kRenameTries; ++attempt) {
        if (attempt > 0) pause_for(kRetryPause);
        renamed = files.rename(from, to);
        if (renamed) break;
    }
    return renamed;
}

// Writes the edited text over the settings file (a link's target, so the link stays); answers whether it read back.
std::expected<bool, SetupError> write_settings(SettingsFiles& files, const fs::path& settings_path,
                                               const ReadSettings& as_read, std::string_view text) {
    std::error_code ec;
    // Renaming onto a link would replace the link itself, so the real file is looked up; if that
    // fails, the path is used as given.
    fs::path target = fs::canonical(settings_path, ec);
    if (ec) target = settings_path;
    const fs::path folder = target.parent_path();
    remove_stale_temps(folder);
    // Lies in the target's own folder because a rename can't cross file systems. The name's start
    // and end are what remove_stale_temps looks for, so they must change together.
    const fs::path temp = folder / fmt::format("tickreel-{}-{}.tmp", ::getpid(), now_us());
    auto give_up = [&](std::string sentence, const Error& error) {
        SettingsLock::remove_quietly(temp);
        return std::unexpected(SetupError::failed(fmt::format(fmt::runtime(sentence), system_text(error))));
    };
    if (auto written = files.write_file(temp, text, file_mode(target), true); !written)
        return give_up("Can't write next to RuneLite's settings: {}", written.error());
    // The content has to reach the disk before the rename does; otherwise a crash could leave the
    // settings name on an incomplete file.
    if (auto synced = files.sync(temp); !synced)
        return give_up("Can't write next to RuneLite's settings: {}", synced.error());
    // Left until just before the rename, to keep the time in which another writer's change could
    // go unnoticed short.
    if (!still_as_read(settings_path, as_read)) {
        SettingsLock::remove_quietly(temp);
        return std::unexpected(SetupError::changed());
    }
    if (auto renamed = rename_with_retries(files, temp, target); !renamed)
        return give_up("Can't replace RuneLite's settings file: {}", renamed.error());
    (void)files.sync(folder);
    // The file is already replaced here, so a failed or differing read is answered with false, not
    // with an error. Every error from this function therefore means the settings weren't replaced.
    auto back = fsutil::read_file(settings_path, runelite::kMostSettingsFileBytes);
    return back && *back == text;
}

bool never_changed(std::string_view key) {
    return std::find(kNeverChanged.begin(), kNeverChanged.end(), key) != kNeverChanged.end();
}

// Edits `copy` while taking old values from `as_read`, and returns what was really changed, in the
// form the undo needs. An edit that asks for what already stands is skipped, including the removal
// of an absent key. For a key reading "a", an edit to "a" leaves no trace, while a removal records
// old "a" and new none.
std::expected<std::vector<UndoChange>, SetupError> apply_edits(runelite_props::PropsFile& copy,
                                                               const runelite_props::Entries& as_read,
                                                               const std::vector<SettingsEdit>& edits) {
    std::vector<UndoChange> changes;
    for (const auto& edit : edits) {
        if (never_changed(edit.key))
            return std::unexpected(SetupError::refused(fmt::format("The app never changes {}", edit.key)));
        auto present = runelite_props::get(as_read, edit.key);
        std::optional<std::string> old = present ? std::optional<std::string>(*present) : std::nullopt;
        if (old == edit.value) continue;
        runelite_props::set(copy, edit.key, edit.value);
        changes.push_back({edit.key, std::move(old), edit.value});
    }
    return changes;
}

struct Prepared {
    fs::path path;
    ReadSettings as_read;
    runelite_props::PropsFile file;
};

// Called with the lock held. Text that isn't UTF-8 or has a malformed escape is refused before
// anything is written, since it couldn't be edited without risk to the other lines.
std::expected<Prepared, SetupError> read_for_change(const fs::path& path) {
    std::string failure;
    auto as_read = read_settings_file(path, failure);
    if (!as_read) return std::unexpected(SetupError::failed(fmt::format(fmt::runtime(runelite::kCantReadSettings), failure)));
    if (!text::valid_utf8(as_read->bytes))
        return std::unexpected(
            SetupError::refused("RuneLite's settings file isn't plain UTF-8 text, so the app left it alone"));
    auto file = runelite_props::parse(as_read->bytes);
    if (!file)
        return std::unexpected(SetupError::refused(fmt::format(
            "RuneLite's settings file has a broken line ({}), so the app left it alone", file.error().message)));
    return Prepared{path, std::move(*as_read), std::move(*file)};
}

// Runs before the lock is taken, so a refusal here doesn't touch the lock file.
std::expected<void, SetupError> refuse_early(const ChangeInput& input, const runelite::Machine& machine,
                                             const fs::path& path) {
    const auto& name = input.target.profile.name;
    if (name.starts_with('$') || !runelite::profile_name_ok(name))
        return std::unexpected(
            SetupError::refused(fmt::format("The app doesn't change RuneLite's profile \"{}\"", name)));
    if (auto running = runelite::find_running_client(machine)) return std::unexpected(SetupError::running(*running));
    std::error_code ec;
    if (!fs::exists(path, ec))
        return std::unexpected(SetupError::refused(fmt::format(
            "RuneLite has no settings file for the profile \"{}\" yet: start RuneLite once, then try again", name)));
    return {};
}

// Backs up the settings file before it is changed: the backups folder, the backup of the bytes as read, and
// the pruning.
std::expected<std::string, SetupError> back_up(const ChangeInput& input, const ChangeDeps& deps,
                                               const Prepared& prepared) {
    if (auto made = fsutil::create_dirs(input.backups_folder, 0700); !made)
        return std::unexpected(
            SetupError::failed(fmt::format("Can't make the backups folder: {}", system_text(made.error()))));
    auto stem = settings_stem(prepared.path.filename().string());
    auto name = backup_name(stem, deps.clock.wall_ms(), input.kind);
    // Not exclusive: a backup with the same stem, millisecond and kind would be overwritten.
    if (auto written = deps.files.write_file(input.backups_folder / name, prepared.as_read.bytes, 0600, false);
        !written) {
        // A partly written backup must go, or list_backups would count it as a good one.
        SettingsLock::remove_quietly(input.backups_folder / name);
        return std::unexpected(
            SetupError::failed(fmt::format("Can't back up RuneLite's settings: {}", system_text(written.error()))));
    }
    prune_backups(input.backups_folder, stem, name);
    return name;
}

}  // namespace

Refusal error_answer(const SetupError& error) {
    switch (error.kind) {
        case SetupError::Kind::Running:
            // The text says what was found and goes only to the log; the answer is a fixed
            // sentence.
            state::write_log_line(fmt::format("Not changing RuneLite's settings: found {} running", error.text));
            return {409,
                    "RuneLite is running. Close it first (its settings are only read when it starts), or use Copy Dink "
                    "setup."};
        case SetupError::Kind::Changed:
            return {409, "RuneLite's settings changed since they were checked; check them again"};
        case SetupError::Kind::Refused:
            return {400, error.text};
        case SetupError::Kind::Failed:
            return {500, error.text};
    }
    return {500, error.text};
}

// Strips the ending repeatedly: "a.properties.properties" gives "a".
std::string settings_stem(std::string_view file_name) {
    while (file_name.ends_with(".properties")) file_name.remove_suffix(11);
    return std::string(file_name);
}

// For the stem "main-1", 90061007 ms and "fix": 90061 seconds is one day, one hour, one minute and
// one second, with 7 ms left, giving "main-1-19700102-010101-007-fix.properties". The zero padding
// makes text order the same as time order, which prune_backups relies on.
std::string backup_name(std::string_view stem, std::int64_t wall_ms, std::string_view kind) {
    std::time_t seconds = static_cast<std::time_t>(wall_ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return fmt::format("{}-{}-{:03}-{}.properties", stem, stamp, wall_ms % 1000, kind);
}

// A folder that is missing or can't be read gives an empty list. The order is the directory's own,
// so callers must sort.
std::vector<BackupFile> list_backups(const fs::path& backups_folder, std::string_view stem) {
    std::vector<BackupFile> out;
    std::error_code ec;
    const std::string prefix = std::string(stem) + "-";
    for (fs::directory_iterator it(backups_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".properties")) continue;
        std::string_view body = std::string_view(name).substr(prefix.size());
        // Can't cut too far: the prefix ends in a dash and ".properties" has none, so the two
        // can't overlap in the name.
        body.remove_suffix(11);
        if (is_backup_body(body)) out.push_back({name, std::string(body.substr(0, kStampLength))});
    }
    return out;
}

void prune_backups(const fs::path& backups_folder, std::string_view stem, std::string_view just_made) {
    auto backups = list_backups(backups_folder, stem);
    std::sort(backups.begin(), backups.end(), [](const BackupFile& a, const BackupFile& b) {
        return std::tie(a.stamp, a.name) < std::tie(b.stamp, b.name);
    });
    // With 12 backups the excess is 2 and the two oldest go. If the clock was set back, the new
    // backup may sort among those two; it is skipped, and 11 stay.
    std::size_t excess = backups.size() > kBackupsKept ? backups.size() - kBackupsKept : 0;
    for (std::size_t i = 0; i < excess; ++i)
        if (backups[i].name != just_made) SettingsLock::remove_quietly(backups_folder / backups[i].name);
}

// Parses the edited text afresh, so it tests what would be read from the file and not what set()
// believed it wrote. Keys outside `changes` must keep their value and none may appear; keys in
// `changes` must hold the new value, or be gone if it is none. Comments and line order aren't
// compared.
std::optional<std::string> verify_edit(const runelite_props::Entries& as_read, std::string_view edited,
                                       const std::vector<UndoChange>& changes) {
    auto reread = runelite_props::parse(edited);
    if (!reread) return "it doesn't parse";
    auto before = runelite_props::to_map(as_read);
    auto after = runelite_props::to_map(reread->entries);
    auto changed = [&](const std::string& key) {
        return std::any_of(changes.begin(), changes.end(), [&](const UndoChange& c) { return c.key == key; });
    };
    for (const auto& [key, value] : before) {
        auto it = after.find(key);
        if (!changed(key) && (it == after.end() || it->second != value)) return "another setting would change";
    }
    for (const auto& [key, value] : after)
        if (!before.contains(key) && !changed(key)) return "a setting would be added";
    for (const auto& change : changes) {
        auto it = after.find(change.key);
        bool as_meant = change.value ? (it != after.end() && it->second == *change.value) : it == after.end();
        if (!as_meant) return "a value didn't come out as meant";
    }
    return std::nullopt;
}

Status SettingsFiles::write_file(const fs::path& path, std::string_view bytes, mode_t mode, bool exclusive) {
    // The mode is set again after opening because open() applies the umask and ignores the mode
    // for a file that already exists.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    platform::UniqueFd fd(::open(path.c_str(), flags, mode));
    if (!fd) return fail(Error::from_errno(errno));
    ::fchmod(fd.get(), mode);
    if (const int err = write_all(fd.get(), bytes)) return fail(Error::from_errno(err));
    // Closed by hand because close() can report a late write error. release() gives up ownership
    // first, so the descriptor isn't closed twice.
    if (::close(fd.release()) != 0) return fail(Error::from_errno(errno));
    return {};
}

// Opening read-only lets it serve folders as well as files; syncing the folder is what makes a
// rename last through a crash.
Status SettingsFiles::sync(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(Error::from_errno(errno));
    if (::fsync(fd.get()) != 0) return fail(Error::from_errno(errno));
    return {};
}

Status SettingsFiles::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
    return {};
}

std::expected<ChangeTarget, Refusal> find_target(const state::AppState& state, const runelite::Machine& machine,
                                                 std::optional<std::int64_t> asked) {
    auto context = runelite::load_context(state, machine, asked);
    auto chosen = runelite::chosen_profile(context, asked);
    if (!chosen) return std::unexpected(chosen.error());
    return ChangeTarget{context.folder.dir, chosen->profile};
}

std::expected<ChangeMade, SetupError> change_settings(const ChangeInput& input, const ChangeDeps& deps) {
    const fs::path path = input.target.folder / "profiles2" / runelite::settings_file_name(input.target.profile);
    if (auto refused = refuse_early(input, deps.machine, path); !refused) return std::unexpected(refused.error());
    // The lock lives until this function returns, so it covers the read, the edit, the rename and
    // the reading back.
    auto lock = SettingsLock::take(fs::path(path.string() + ".lck"), deps.clock);
    if (!lock) return std::unexpected(lock.error());
    auto prepared = read_for_change(path);
    if (!prepared) return std::unexpected(prepared.error());
    // The edits are made from the file as read under the lock, not from an earlier check's view of
    // it.
    auto edits = input.edits(prepared->file);
    if (!edits) return std::unexpected(edits.error());
    runelite_props::PropsFile edited = prepared->file;
    auto changes = apply_edits(edited, prepared->file.entries, *edits);
    if (!changes) return std::unexpected(changes.error());
    // Leaves before the backup, so a change with nothing to do writes neither a backup nor the
    // settings.
    if (changes->empty()) return ChangeMade{};
    if (auto wrong = verify_edit(prepared->file.entries, edited.text, *changes))
        return std::unexpected(SetupError::failed(
            fmt::format("The change didn't check out ({}), so RuneLite's settings were left as they were", *wrong)));
    auto backup = back_up(input, deps, *prepared);
    if (!backup) return std::unexpected(backup.error());
    auto undo_backup = [&] { SettingsLock::remove_quietly(input.backups_folder / *backup); };
    // Looked for again because RuneLite may have started since refuse_early, while the lock was
    // awaited or the backup written.
    if (auto running = runelite::find_running_client(deps.machine)) {
        undo_backup();
        return std::unexpected(SetupError::running(*running));
    }
    auto read_back = write_settings(deps.files, path, prepared->as_read, edited.text);
    // An error means the settings weren't replaced, so the backup would record a change that never
    // happened.
    if (!read_back) {
        undo_backup();
        return std::unexpected(read_back.error());
    }
    return ChangeMade{*backup, std::move(*changes), *read_back};
}

// Takes ChangeMade's read_back: false is a warning beside a successful change, not a failure, as
// the file has been replaced by then.
std::optional<std::string> readback_warning(bool read_back) {
    if (read_back) return std::nullopt;
    return std::string(
        "The file was changed, but couldn't be read back to check it (another program may have had it open): check "
        "RuneLite's settings again in a moment");
}

}  // namespace tickreel::runelite_setup
