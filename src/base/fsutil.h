// Small file helpers shared by every module that keeps state on disk.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::fsutil {

namespace fs = std::filesystem;

// Files holding private text (logs, settings, journals, crash records, anything with names or paths)
// and the folders that hold them.
inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateFolder = 0700;

// Writes `bytes` to a temporary sibling, fsyncs it, renames it over `path` and fsyncs the folder,
// so that a crash leaves either the old file or the new one, never a torn one.
// `mode` is applied to a newly written file (0600 for files that hold secrets).
Status write_atomic(const fs::path& path, std::string_view bytes, mode_t mode = 0644);

// Told "written" once the temporary file is on disk and "renamed" right after the rename (tests stop there).
using StepFn = std::function<void(std::string_view step)>;

// As write_atomic, with the temporary file named `temp_prefix` and six random characters, beside `path`.
// A failure before the rename removes the temporary file.
Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode, std::string_view temp_prefix,
                    const StepFn& step = {});

// An observer of every step that changes a file the program keeps: each write's "written" and "renamed",
// a copy's "copying" and "copied", an append's "appended", and the steps other modules report (a link, a
// removal, a folder's rename). Only the test program sets one, to kill itself at a chosen step; the
// program a player runs never does, and a step then costs one atomic load.
using StepHook = void (*)(std::string_view step, const fs::path& path);
void set_step_hook(StepHook hook);
void report_step(std::string_view step, const fs::path& path);

// Reads a whole file. Refuses files larger than `max_bytes`.
Result<std::string> read_file(const fs::path& path, std::size_t max_bytes = 256u << 20);
// read_file into `out`, in its own memory, in place of what it held.
Status read_file_into(const fs::path& path, std::pmr::string& out, std::size_t max_bytes = 256u << 20);

// Why a file the program keeps is refused when something else (a FIFO, a device, a folder) has its name.
inline constexpr const char* kNotRegularFile = "not a regular file";

// Opens a file the program keeps in its own folders with `flags` (O_CREAT makes it with `mode`) and
// answers the descriptor, which the caller then owns. What stands in its place and isn't the program's is
// refused without waiting on it: a symbolic link ("a symbolic link, which isn't followed"), which
// could lead out of the folder, or anything but a regular file ("not a regular file"), such as a FIFO,
// whose opening would block until someone writes to it.
Result<int> open_owned(const fs::path& path, int flags, mode_t mode = kPrivateFile);

// read_file for a file the program keeps: refused, as open_owned refuses, when it isn't a regular file.
Result<std::string> read_owned_file(const fs::path& path, std::size_t max_bytes = 256u << 20);

// The last `max_bytes` of a file the program keeps (all of a smaller one), refused as open_owned refuses.
// `cut` tells whether bytes before them were left out.
struct FileTail {
    std::string bytes;
    bool cut = false;
};
Result<FileTail> read_owned_tail(const fs::path& path, std::size_t max_bytes);

// Copies the regular file `from` to `to` (created or truncated) and fsyncs the copy before closing it.
// Fails with the system's error alone.
Status copy_file_synced(const fs::path& from, const fs::path& to);

// Appends `bytes` with one write call (creating the file with `mode` when missing).
Status append_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644);

// fsync on a file another program wrote (FFmpeg's output), before it is renamed into place.
Status sync_file(const fs::path& file);

// fsync on every regular file directly in `dir`, then on `dir`: files other programs wrote there reach the
// disk before a file that says they are whole.
Status sync_files_in(const fs::path& dir);

// fsync on a folder, so that a rename or a new file in it survives a power cut.
Status sync_dir(const fs::path& dir);

// Creates `dir` and its parents with `mode` for the ones it makes.
Status create_dirs(const fs::path& dir, mode_t mode = 0755);

// Makes an existing folder 0700 and takes the group's and others' bits off the files directly in it:
// an older run, or the user, may have left them readable to all.
Status make_private(const fs::path& dir);

// Whether `path` is a folder itself, not a symbolic link to one: what is deleted or swept in the program's
// folders is never reached through a link, which may lead out of them.
bool is_real_folder(const fs::path& path);

// Whether `name` is one of write_atomic's temporary siblings: "<name>.tmp-<pid>-<n>-<n>".
bool is_temp_sibling(std::string_view name);

// Deletes write_atomic's temporary siblings that an interrupted write left in `dir` and in its folders
// `depth` levels down (nothing else, and nothing through a symbolic link). Returns how many went.
std::size_t remove_temp_leftovers(const fs::path& dir, int depth);

}  // namespace tickreel::fsutil
