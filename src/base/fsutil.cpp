/*
 * Reads, writes and sweeps files through POSIX descriptors, mostly held by Fd so that early
 * returns close them. Both atomic writers make a temporary file beside the target and hand it to
 * write_then_rename, whose order of steps keeps the old file whole until the new one is on disk.
 * The functions that return a file's bytes open it first and check the descriptor with fstat, so
 * what was checked is what is read. The names temp_suffix makes and the ones is_temp_sibling
 * accepts must change together, or remove_temp_leftovers misses leftovers. State shared between
 * calls is atomic: the step hook and the temporary names' counter.
 */
#include "base/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>

#include "base/system_text.h"
#include "base/write_all.h"

namespace tickreel::fsutil {

namespace {

// Owns one descriptor and closes it at the end of its scope; a negative number means there is
// none. It can't be copied, since two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up: the destructor then does nothing, and closing it falls to whoever
    // takes the number.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

constexpr std::string_view kTempMark = ".tmp-";

std::atomic<StepHook> g_step_hook{nullptr};

// Gives a suffix such as ".tmp-4242-0-73151". The process id keeps programs apart, the counter
// keeps one program's writes apart, and the random number helps when a later process gets the id
// of one that left a file behind.
std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 100000);
}

// Writes the open temporary file, fsyncs it, renames it over `path` and fsyncs the folder; the temporary
// file is removed when any step before the rename fails.
Status write_then_rename(Fd& fd, const fs::path& tmp, const fs::path& path, std::string_view bytes, mode_t mode,
                         const StepFn& step) {
    // `err` is passed in because unlink may change errno; the argument is read before the removal.
    auto cleanup_fail = [&](int err) {
        ::unlink(tmp.c_str());
        return fail(Error::from_errno(err, "Can't write " + path.string()));
    };
    // The mode given to open is narrowed by the umask, and mkostemp makes its file 0600, so the
    // wanted mode is set outright.
    if (::fchmod(fd.get(), mode) != 0) return cleanup_fail(errno);
    if (const int err = write_all(fd.get(), bytes)) {
        ::unlink(tmp.c_str());
        return fail(Error::from_errno(err).wrap("Can't write " + path.string()));
    }
    // The bytes must be on disk before the rename: otherwise a power cut could leave the new name
    // on a file without its contents.
    if (::fsync(fd.get()) != 0) return cleanup_fail(errno);
    // close can report a late write error, so its answer counts. The descriptor is released first,
    // or Fd would close the same number again, which by then may belong to another file.
    if (::close(fd.release()) != 0) return cleanup_fail(errno);
    // Stopping here leaves the old file under `path` and the temporary one beside it.
    if (step) step("written");
    report_step("written", path);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup_fail(errno);
    if (step) step("renamed");
    report_step("renamed", path);
    (void)sync_dir(path.parent_path());
    // A folder that can't be synced doesn't fail the write, as the new file already stands under
    // `path`.
    return {};
}

}  // namespace

void set_step_hook(StepHook hook) { g_step_hook.store(hook); }

void report_step(std::string_view step, const fs::path& path) {
    // With a relaxed load, a hook can't count on seeing other memory that was written before it
    // was set.
    if (const StepHook hook = g_step_hook.load(std::memory_order_relaxed)) hook(step, path);
}

Status sync_dir(const fs::path& dir) {
    // The parent path of a bare file name is empty and means the current folder.
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't open " + dir.string()));
    // Some file systems can't sync a folder and answer EINVAL, which is let pass.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(Error::from_errno(errno, "Can't sync " + dir.string()));
    return {};
}

Status sync_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't open " + file.string()));
    if (::fsync(fd.get()) != 0) return fail(Error::from_errno(errno, "Can't sync " + file.string()));
    return {};
}

Status sync_files_in(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // This test follows links, so a link to a regular file has its target synced. An entry
        // whose kind can't be told is skipped.
        if (!it->is_regular_file(ec)) continue;
        if (auto synced = sync_file(it->path()); !synced) return synced;
    }
    if (ec) return fail(Error("Can't sync " + dir.string(), {ec.message()}));
    // The folder comes last, once the contents its names lead to are on disk.
    return sync_dir(dir);
}

Status write_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path tmp = path;
    // Appended to the file name itself, with no separator, so the temporary file shares the folder
    // and the rename stays within one file system.
    tmp += temp_suffix();
    // O_EXCL makes a name that is already taken a failure, so no other writer's temporary file is
    // overwritten.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't write " + path.string()));
    return write_then_rename(fd, tmp, path, bytes, mode, {});
}

Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode, std::string_view temp_prefix,
                    const StepFn& step) {
    // mkostemp replaces the six X in place, so `pattern` holds the real name afterwards and serves
    // as the rename's source.
    std::string pattern = (path.parent_path() / temp_prefix).string() + "XXXXXX";
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't write beside " + path.string()));
    return write_then_rename(fd, pattern, path, bytes, mode, step);
}

namespace {

constexpr const char* kLink = "a symbolic link, which isn't followed";

// The file's bytes, up to `max_bytes`, from an open regular file, in place of what `out` held.
template <class Text>
Status read_open_file_into(int fd, const fs::path& path, std::size_t max_bytes, Text& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno, "Can't read " + path.string()));
    if (!S_ISREG(st.st_mode)) return fail(Error("Can't read " + path.string(), {kNotRegularFile}));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return fail(Error("Can't read " + path.string(), {"the file is too large"}));
    // Read straight into the answer, which may be megabytes; the byte to spare lets a reader end the
    // last line without moving the text.
    out.clear();
    // For a file of 100 bytes at least 101 are reserved: one read takes the 100, and the next has
    // room left to find the end without growing the text.
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        const std::size_t have = out.size();
        // A full buffer means the file has grown since fstat; the text is then extended by 64 KiB.
        // Room must never be zero, as a read of zero bytes looks like the end of the file.
        const std::size_t room = out.capacity() > have ? out.capacity() - have : std::size_t{65536};
        ssize_t n = 0;
        // Grows the text without filling it with zeros first. A failed read's -1 counts as 0 here,
        // so the size stays at `have` and an interrupted read can simply be repeated.
        out.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
            n = ::read(fd, data + have, room);
            return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno(errno, "Can't read " + path.string()));
        }
        if (n == 0) break;
        // Checked again because the file may have grown past the size fstat gave; exactly
        // `max_bytes` is still allowed.
        if (out.size() > max_bytes) return fail(Error("Can't read " + path.string(), {"the file is too large"}));
    }
    return {};
}

Result<std::string> read_open_file(int fd, const fs::path& path, std::size_t max_bytes) {
    std::string out;
    if (auto read = read_open_file_into(fd, path, max_bytes, out); !read) return fail(read.error());
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
    // Links are followed here, unlike in read_owned_file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't read " + path.string()));
    return read_open_file(fd.get(), path, max_bytes);
}

Status read_file_into(const fs::path& path, std::pmr::string& out, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't read " + path.string()));
    return read_open_file_into(fd.get(), path, max_bytes, out);
}

Result<int> open_owned(const fs::path& path, int flags, mode_t mode) {
    // Non-blocking, so that opening a FIFO returns at once; the descriptor blocks again once it is known
    // to be a regular file.
    Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        // Kept at once, since the lstat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        // ELOOP also comes from a loop of links among the parent folders, so lstat confirms that
        // the last name is itself a link.
        if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(Error("Can't open " + path.string(), {kLink}));
        // A FIFO opened for writing without a reader answers ENXIO.
        if (err == ENXIO) return fail(Error("Can't open " + path.string(), {kNotRegularFile}));
        return fail(Error::from_errno(err, "Can't open " + path.string()));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno, "Can't open " + path.string()));
    if (!S_ISREG(st.st_mode)) return fail(Error("Can't open " + path.string(), {kNotRegularFile}));
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return fail(Error::from_errno(errno, "Can't open " + path.string()));
    // From here the caller must close it; on the failures above Fd has done so.
    return fd.release();
}

Result<std::string> read_owned_file(const fs::path& path, std::size_t max_bytes) {
    auto fd = open_owned(path, O_RDONLY);
    if (!fd) return fail(Error("Can't read " + path.string(), {system_text(fd.error())}));
    Fd owned(*fd);
    return read_open_file(owned.get(), path, max_bytes);
}

Result<FileTail> read_owned_tail(const fs::path& path, std::size_t max_bytes) {
    auto fd = open_owned(path, O_RDONLY);
    if (!fd) return fail(Error("Can't read " + path.string(), {system_text(fd.error())}));
    Fd owned(*fd);
    struct stat st {};
    if (::fstat(owned.get(), &st) != 0) return fail(Error::from_errno(errno, "Can't read " + path.string()));
    FileTail tail;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    tail.cut = size > max_bytes;
    // With 1000 bytes and a `max_bytes` of 300, reading starts at 700.
    if (tail.cut && ::lseek(owned.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0)
        return fail(Error::from_errno(errno, "Can't read " + path.string()));
    // The limit is compared with the size of the whole file, not with what follows the offset, so
    // passing `max_bytes` would refuse the very files that need cutting.
    auto rest = read_open_file(owned.get(), path, std::numeric_limits<std::size_t>::max());
    if (!rest) return fail(rest.error());
    tail.bytes = std::move(*rest);
    // Bytes appended since fstat are read too: if 50 arrived, the 350 read lose their first 50 and
    // the newest 300 remain.
    if (tail.bytes.size() > max_bytes) tail.bytes.erase(0, tail.bytes.size() - max_bytes);
    return tail;
}

// Writes `to` in place, so a failure or crash partway leaves it incomplete: it counts as whole
// only after success. Its folder isn't synced here; a caller that needs the new name to survive a
// power cut calls sync_dir.
Status copy_file_synced(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(Error::from_errno(errno));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return fail(Error::from_errno(errno));
    // By now `to` has been emptied, so stopping here loses what it held.
    report_step("copying", to);
    std::string chunk(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_errno(errno));
        if (n == 0) break;
        if (const int err = write_all(out.get(), std::string_view(chunk.data(), static_cast<std::size_t>(n))))
            return fail(Error::from_errno(err));
    }
    if (::fsync(out.get()) != 0) return fail(Error::from_errno(errno));
    if (::close(out.release()) != 0) return fail(Error::from_errno(errno));
    report_step("copied", to);
    return {};
}

Status append_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
    if (fd.get() < 0) return fail(Error::from_errno(errno, "Can't write " + path.string()));
    if (const int err = write_all(fd.get(), bytes))
        return fail(Error::from_errno(err).wrap("Can't write " + path.string()));
    // Nothing is synced: success means the system has taken the bytes, not that they are on disk.
    report_step("appended", path);
    return {};
}

Status create_dirs(const fs::path& dir, mode_t mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    fs::path built;
    // For "a/b/c" this tries "a", "a/b" and "a/b/c" in turn. Folders that exist keep their mode,
    // and the umask narrows `mode` for new ones.
    for (const auto& part : dir) {
        built /= part;
        if (fs::is_directory(built, ec)) continue;
        if (::mkdir(built.c_str(), mode) == 0) continue;
        // A file standing where a folder should be is a failure, not a folder made by someone else.
        const int err = errno == EEXIST ? ENOTDIR : errno;
        // Looks again because another process may have made the folder between the check and
        // mkdir, which is a success.
        if (err == ENOTDIR && fs::is_directory(built, ec)) continue;
        return fail(Error::from_errno(err, "Can't create " + dir.string()));
    }
    return {};
}

Status make_private(const fs::path& dir) {
    // The folder is closed first, so that others can't reach its files by name while those are
    // still being changed.
    if (::chmod(dir.c_str(), kPrivateFolder) != 0) return fail(Error::from_errno(errno, "Can't protect " + dir.string()));
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // lstat keeps chmod from reaching a link's target outside the folder. Subfolders, files
        // already private and entries that have vanished are passed over.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
        // Keeps the owner's bits alone: 0644 becomes 0600 and 0755 becomes 0700.
        if (::chmod(it->path().c_str(), st.st_mode & 0700) != 0)
            return fail(Error::from_errno(errno, "Can't protect " + it->path().string()));
    }
    if (ec) return fail(Error("Can't protect " + dir.string(), {ec.message()}));
    return {};
}

bool is_real_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_temp_sibling(std::string_view name) {
    // The last mark counts, as the original name may contain one too. A mark at the very start has
    // no file name before it and is refused.
    const std::size_t mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view rest = name.substr(mark + kTempMark.size());
    int numbers = 0;
    while (!rest.empty()) {
        const std::size_t digits = rest.find_first_not_of("0123456789");
        const std::size_t length = digits == std::string_view::npos ? rest.size() : digits;
        // An empty number, as in "a.tmp-1--2", isn't a name temp_suffix makes.
        if (length == 0) return false;
        ++numbers;
        rest.remove_prefix(length);
        if (rest.empty()) break;
        if (rest.front() != '-') return false;
        rest.remove_prefix(1);
        if (rest.empty()) return false;
    }
    // "a.json.tmp-4242-0-73151" passes with three numbers; "a.tmp-1-2" has two and doesn't.
    return numbers == 3;
}

std::size_t remove_temp_leftovers(const fs::path& dir, int depth) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        const auto status = it->symlink_status(kind_ec);
        if (kind_ec) continue;
        if (fs::is_directory(status)) {
            // A `depth` of 0 sweeps `dir` alone. symlink_status describes a link itself, so a
            // linked folder isn't entered.
            if (depth > 0) removed += remove_temp_leftovers(it->path(), depth - 1);
        } else if (fs::is_regular_file(status) && is_temp_sibling(it->path().filename().string())) {
            removed += ::unlink(it->path().c_str()) == 0 ? 1 : 0;
        }
    }
    return removed;
}

}  // namespace tickreel::fsutil
