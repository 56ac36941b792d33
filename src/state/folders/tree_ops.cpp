/*
 * Lists, measures, moves and deletes folder trees through direct system calls, handing failures
 * back as values. walk_files drives list_one with a stack of relative folders, and the identities
 * it records let total_size_distinct count a hard-linked file once. move_folder_merging sends its
 * renames through rename_retrying, so a busy entry is waited for in both the whole-folder and the
 * merging case. The functions share no state.
 */
#include "state/folders/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "base/sat.h"
#include "state/core/log.h"

namespace tickreel::folders {

namespace {

constexpr int kRenameAttempts = 10;
constexpr std::chrono::milliseconds kRenameWait{200};

// Owns the directory handle, so the early returns in list_one and move_folder_merging close it
// too. After a failed open get() is null, and errno has to be read before another call changes it.
class Dir {
public:
    explicit Dir(const fs::path& path) : dir_(::opendir(path.c_str())) {}
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

bool is_dot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Lists one folder of the walk: sub-folders onto the stack, files into the listing. Symlinks are
// skipped so the walk never leaves the recordings or counts a file twice through a link.
// Answers 0 or the errno of the failure.
int list_one(const fs::path& root, const fs::path& rel, std::vector<fs::path>& stack, RecordingsListing& out) {
    Dir dir(root / rel);
    if (!dir.get()) return errno;
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir answers null both at the end and on failure, and only errno tells them apart.
        // Cleared here, it makes the return below 0 at a normal end.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) return errno;
        if (is_dot(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            stack.push_back(rel / entry->d_name);
        } else if (S_ISREG(st.st_mode)) {
            WalkedFile file{.path = rel / entry->d_name, .size = static_cast<std::uint64_t>(st.st_size)};
            // A file with a single name can't turn up twice, so it carries no identity and is
            // added to the total without a lookup.
            if (st.st_nlink > 1) file.identity = FileIdentity{st.st_dev, st.st_ino};
            out.files.push_back(std::move(file));
        }
    }
}

}  // namespace

Result<RecordingsListing> walk_files(const fs::path& recordings) {
    RecordingsListing out;
    for (const char* top : {"buffer", "kept"}) {
        struct stat st {};
        // stat follows links, so "buffer" or "kept" may itself be a link to a folder; only links
        // below them are skipped. A missing one adds nothing.
        if (::stat((recordings / top).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::vector<fs::path> stack{top};
        while (!stack.empty()) {
            fs::path rel = std::move(stack.back());
            stack.pop_back();
            if (int err = list_one(recordings, rel, stack, out); err != 0) {
                // A sub-folder can be deleted between being stacked and being opened. The top
                // folder was there a moment ago, so its loss is reported.
                const bool vanished = err == ENOENT && rel != fs::path(top);
                if (!vanished) return fail(Error::from_errno(err));
                continue;
            }
            // A folder is added once its own entries are read, so parents come before their
            // sub-folders: if listing buffer stacks a and then b, the order is buffer, b, a.
            out.dirs.push_back(std::move(rel));
        }
    }
    return out;
}

Result<RecordingsListing> list_recordings(const fs::path& recordings) {
    auto walked = walk_files(recordings);
    if (!walked) return fail(walked.error().wrap("Can't read the recordings in " + recordings.string()));
    return walked;
}

std::uint64_t total_size_distinct(std::span<const WalkedFile> files, bool links_kept) {
    std::set<std::tuple<dev_t, ino_t, std::uint64_t>> seen;
    std::uint64_t total = 0;
    for (const auto& f : files) {
        // Two names of one 100-byte file add 100 with links_kept and 200 without. Size is part of
        // the key, so a file that grew between the two sightings counts both times.
        if (links_kept && f.identity && !seen.emplace(f.identity->dev, f.identity->ino, f.size).second) continue;
        total = sat_add(total, f.size);
    }
    return total;
}

Status rename_retrying(const fs::path& from, const fs::path& to, const RenameHooks& hooks) {
    auto do_rename = hooks.rename ? hooks.rename : [](const char* a, const char* b) { return ::rename(a, b); };
    auto do_sleep = hooks.sleep ? hooks.sleep : [](std::chrono::milliseconds d) { pause_for(d); };
    for (int attempt = 1;; ++attempt) {
        if (do_rename(from.c_str(), to.c_str()) == 0) return {};
        const int err = errno;
        const bool busy = err == EBUSY || err == ETXTBSY;
        // The tenth failure returns without sleeping, so a file that stays busy costs nine waits,
        // 1.8 s in all.
        if (!busy || attempt == kRenameAttempts) return fail(Error::from_errno(err));
        do_sleep(kRenameWait);
    }
}

Status move_folder_merging(const fs::path& source, const fs::path& dest) {
    struct stat st {};
    // With no source there is nothing to move, which counts as success, so repeating a completed
    // move is harmless.
    if (::lstat(source.c_str(), &st) != 0) return {};
    // rmdir removes only an empty folder, so it tests and clears dest in one step; a filled one
    // stays and is merged into.
    if (::lstat(dest.c_str(), &st) != 0 || ::rmdir(dest.c_str()) == 0) return rename_retrying(source, dest);
    std::vector<std::string> names;
    {
        // Names are collected and the handle closed before the first rename, because changing a
        // folder while reading it can make readdir miss entries.
        Dir dir(source);
        if (!dir.get()) return fail(Error::from_errno(errno));
        errno = 0;
        while (dirent* entry = ::readdir(dir.get()))
            if (!is_dot(entry->d_name)) names.emplace_back(entry->d_name);
        if (errno != 0) return fail(Error::from_errno(errno));
    }
    for (const auto& name : names) {
        // rename would replace an existing file, hence the check before each one. Entries moved
        // before a clash stay in dest.
        if (::lstat((dest / name).c_str(), &st) == 0) return fail(Error(name + " is in both"));
        if (auto moved = rename_retrying(source / name, dest / name); !moved) return moved;
    }
    if (::rmdir(source.c_str()) != 0) return fail(Error::from_errno(errno));
    return {};
}

bool remove_tree_logged(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return true;
    state::write_log_line(fmt::format("Couldn't delete {}: {}", folder.string(), os_error_text(ec.value())));
    return false;
}

std::optional<std::string> describe_write_failure(const std::optional<Error>& error, const fs::path& path) {
    if (!error) return std::nullopt;
    return fmt::format("Can't write {}: {}", path.string(), error_text(*error));
}

}  // namespace tickreel::folders
