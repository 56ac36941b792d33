// Change notifications for everything below one folder (inotify).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tickreel::platform {

struct WatchReport {
    // Entries created, written, moved in or removed, in the order they were seen.
    std::vector<std::filesystem::path> paths;
    // The watcher lost track (its queue overflowed, a folder went away): the caller should scan.
    bool rescan = false;
    // Set when watching failed on the way (for example, no more watches could be had).
    std::optional<std::string> error;
};

class DirWatcher {
public:
    static Result<std::unique_ptr<DirWatcher>> create();
    ~DirWatcher();
    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;

    // Watches `root` and every folder below it. A folder made later is watched as it appears.
    Status watch_tree(const std::filesystem::path& root);
    // Stops watching `root` and every folder below it.
    void unwatch_tree(const std::filesystem::path& root);
    // Stops watching everything.
    void unwatch_all();
    // Waits up to `timeout` for changes; nothing on a time-out.
    std::optional<WatchReport> wait(std::chrono::milliseconds timeout);

private:
    explicit DirWatcher(int fd) : fd_(fd) {}
    Status add_folder(const std::filesystem::path& dir, WatchReport* report);
    void read_events(WatchReport& report);

    int fd_;
    std::unordered_map<int, std::filesystem::path> folders_;
};

}  // namespace tickreel::platform
