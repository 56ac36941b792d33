#include "platform/carried_library.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/write_all.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

Result<void*> load_carried_library(std::string_view name, std::string_view bytes, const char* entry) {
    // A file in memory: nothing is written to a folder that may not allow running code, and nothing is left
    // behind for a later version to load by mistake.
    UniqueFd file(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC));
    if (!file) return fail(Error::from_errno(errno, fmt::format("can't hold {} in memory", name)));
    if (const int err = write_all(file.get(), bytes))
        return fail(Error::from_errno(err).wrap(fmt::format("can't hold {} in memory", name)));
    const auto path = fmt::format("/proc/self/fd/{}", file.get());
    auto library = open_library(path, name);
    if (!library) return fail(library.error());
    return library_symbol(*library, entry, name);
}

}  // namespace tickreel::platform
