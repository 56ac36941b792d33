// How much room a drive has. A seam: tests replace the source to play a filling drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tickreel::platform {

struct DiskSpace {
    std::uint64_t free = 0;   // bytes available to this user
    std::uint64_t total = 0;  // size of the file system
};

// `path` itself when it exists, else its closest existing ancestor; none when nothing of it exists.
std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path);

// statvfs on the nearest existing folder at or above `path`; none when nothing exists or the call fails.
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);

// The file system holding an existing path: its device number and the folder it is mounted on.
struct Drive {
    std::uint64_t device = 0;
    std::filesystem::path mount_point;
};
// None when `path` can't be reached.
std::optional<Drive> drive_of(const std::filesystem::path& path);

using DiskSpaceSource = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

// Replaces what disk_space() answers for the whole process (an empty source puts statvfs back);
// returns the source that was in place.
DiskSpaceSource set_disk_space_source(DiskSpaceSource source);

// Puts a fake source in place for a scope.
class ScopedDiskSpaceSource {
public:
    explicit ScopedDiskSpaceSource(DiskSpaceSource source) : old_(set_disk_space_source(std::move(source))) {}
    ~ScopedDiskSpaceSource() { set_disk_space_source(std::move(old_)); }
    ScopedDiskSpaceSource(const ScopedDiskSpaceSource&) = delete;
    ScopedDiskSpaceSource& operator=(const ScopedDiskSpaceSource&) = delete;

private:
    DiskSpaceSource old_;
};

}  // namespace tickreel::platform
