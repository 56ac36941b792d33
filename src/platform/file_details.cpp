/*
 * Reads the facts and bytes of files, passing system errors on in the Result. file_details works
 * from a path, while open_regular checks the descriptor it has already opened, so the file checked
 * is the one handed over even if the path changes meanwhile.
 */
#include "platform/file_details.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "base/sat.h"

namespace tickreel::platform {

namespace {

// Nanoseconds count forward even before 1970: -1 s and 500,000,000 ns give -500 ms.
std::int64_t unix_ms(const struct statx_timestamp& t) {
    return sat_add(sat_mul<std::int64_t>(t.tv_sec, 1000), static_cast<std::int64_t>(t.tv_nsec / 1'000'000));
}

}  // namespace

Result<FileDetails> file_details(const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return fail(Error::from_errno(errno));
    FileDetails details;
    details.regular = S_ISREG(st.stx_mode);
    details.folder = S_ISDIR(st.stx_mode);
    details.size = st.stx_size;
    details.modified_ms = unix_ms(st.stx_mtime);
    // Without this check a missing birth time would read as 1970.
    if (st.stx_mask & STATX_BTIME) details.born_ms = unix_ms(st.stx_btime);
    return details;
}

Result<UniqueFd> open_regular(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could refuse
    // it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(Error::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    return fd;
}

Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // pread may return less than asked, so the loop carries on from what it has.
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_errno(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace tickreel::platform
