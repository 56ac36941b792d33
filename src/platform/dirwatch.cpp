/*
 * Keeps one inotify watch per folder, since a watch doesn't cover subfolders, and a map from watch
 * descriptor to path that turns events back into full paths. wait polls the inotify descriptor,
 * then read_events drains it into one report, adding watches for new folders on the way. Where
 * events were lost or a watched folder itself went away, the report asks for a rescan.
 */
#include "platform/dirwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>


namespace tickreel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Compares whole path components, so /a/bc isn't within /a/b; a root is within itself.
bool is_within(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

}  // namespace

Result<std::unique_ptr<DirWatcher>> DirWatcher::create() {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    return std::unique_ptr<DirWatcher>(new DirWatcher(fd));
}

DirWatcher::~DirWatcher() { ::close(fd_); }

// Adds a watch on `dir` and its subfolders. When `report` is given, entries found in folders that
// appeared after watching began are reported too: they may have been written before the watch was in place.
Status DirWatcher::add_folder(const fs::path& dir, WatchReport* report) {
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) {
        // The folder vanished or became a file before it could be watched; that isn't a failure.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return fail(Error::from_errno(errno));
    }
    // The watch comes before the listing, so an entry made in between isn't missed, though it may
    // be reported twice. inotify gives a folder already watched the same descriptor, so after a
    // move its path is replaced here.
    folders_[wd] = dir;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (report) report->paths.push_back(it->path());
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (auto added = add_folder(it->path(), report); !added) return added;
        }
    }
    return {};
}

Status DirWatcher::watch_tree(const fs::path& root) { return add_folder(root, nullptr); }

void DirWatcher::unwatch_tree(const fs::path& root) {
    std::erase_if(folders_, [&](const auto& folder) {
        if (!is_within(folder.second, root)) return false;
        ::inotify_rm_watch(fd_, folder.first);
        return true;
    });
}

void DirWatcher::unwatch_all() {
    for (const auto& [wd, path] : folders_) ::inotify_rm_watch(fd_, wd);
    folders_.clear();
}

void DirWatcher::read_events(WatchReport& report) {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so an empty queue ends the loop here.
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            // Checked before the lookup: an overflow event has descriptor -1 and belongs to no
            // folder.
            if (ev->mask & IN_Q_OVERFLOW) {
                report.rescan = true;
                continue;
            }
            auto folder = folders_.find(ev->wd);
            if (ev->mask & IN_IGNORED) {
                if (folder != folders_.end()) folders_.erase(folder);
                continue;
            }
            if (folder == folders_.end()) continue;
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                report.rescan = true;
                continue;
            }
            if (ev->len == 0) continue;
            fs::path path = folder->second / ev->name;
            report.paths.push_back(path);
            // After mkdir -p a/b, b may exist before a is watched; add_folder then finds and
            // reports it.
            if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                if (auto added = add_folder(path, &report); !added) report.error = error_text(added.error());
            }
        }
    }
}

std::optional<WatchReport> DirWatcher::wait(std::chrono::milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return std::nullopt;
    WatchReport report;
    read_events(report);
    // Events that only end watches leave nothing to report, so none can come back before the
    // time-out.
    if (report.paths.empty() && !report.rescan && !report.error) return std::nullopt;
    return report;
}

}  // namespace tickreel::platform
