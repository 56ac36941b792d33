#include "platform/carried_library.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/shared_library.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

namespace {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail(Error::from_errno(errno ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<void*> load_carried_library(std::string_view name, std::string_view bytes, const char* entry) {
    // A file in memory: nothing is written to a folder that may not allow running code, and nothing is left
    // behind for a later version to load by mistake.
    UniqueFd file(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC));
    if (!file) return fail(Error::from_errno(errno, fmt::format("can't hold {} in memory", name)));
    if (auto written = write_all(file.get(), bytes); !written)
        return fail(written.error().wrap(fmt::format("can't hold {} in memory", name)));
    const auto path = fmt::format("/proc/self/fd/{}", file.get());
    auto library = open_library(path, name);
    if (!library) return fail(library.error());
    return library_symbol(*library, entry, name);
}

}  // namespace tickreel::platform
