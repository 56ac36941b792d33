/*
 * Finds how much room is left for a path and which mount holds it. A space query copies the
 * process-wide source and calls the copy, or asks statvfs when the source is empty. Since statvfs
 * fails on a path that isn't there yet, it is given the nearest existing ancestor; drive_of
 * instead needs the path itself to exist.
 */
#include "platform/diskspace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>
#include <utility>

namespace tickreel::platform {

namespace {

std::mutex g_source_lock;
DiskSpaceSource g_source;

std::optional<DiskSpace> statvfs_space(const std::filesystem::path& path) {
    auto at = nearest_existing(path);
    if (!at) return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(at->c_str(), &vfs) != 0) return std::nullopt;
    // statvfs counts blocks in f_frsize units; f_bsize stands in only where that is 0.
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(vfs.f_bavail) * unit, static_cast<std::uint64_t>(vfs.f_blocks) * unit};
}

}  // namespace

std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    for (;;) {
        struct stat st {};
        if (!at.empty() && ::stat(at.c_str(), &st) == 0) return at;
        auto parent = at.parent_path();
        // "/" is its own parent, and a relative name runs out at an empty one, so without this the
        // loop wouldn't end.
        if (parent.empty() || parent == at) return std::nullopt;
        at = std::move(parent);
    }
}

std::optional<Drive> drive_of(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(path, ec);
    struct stat st {};
    if (ec || ::stat(at.c_str(), &st) != 0) return std::nullopt;
    // Climbs until the parent is on another device; the last folder on the path's own device is
    // the mount point.
    for (auto parent = at.parent_path(); parent != at; parent = at.parent_path()) {
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        at = std::move(parent);
    }
    return Drive{static_cast<std::uint64_t>(st.st_dev), at};
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& path) {
    DiskSpaceSource source;
    {
        // Held only for the copy: a source that itself came back to disk_space() under the lock
        // would deadlock.
        std::lock_guard lock(g_source_lock);
        source = g_source;
    }
    return source ? source(path) : statvfs_space(path);
}

DiskSpaceSource set_disk_space_source(DiskSpaceSource source) {
    std::lock_guard lock(g_source_lock);
    return std::exchange(g_source, std::move(source));
}

}  // namespace tickreel::platform
