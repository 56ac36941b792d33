/*
 * Entries are shared pointers to const snapshots, so one that a request has found stays usable for
 * it after eviction or clear().
 */
#include "server/snapshot_registry.h"

#include <algorithm>

#include "buffer/snapshots.h"

namespace tickreel::server {

void SnapshotRegistry::register_snapshot(buffer::Snapshot snapshot) {
    auto entry = std::make_shared<const buffer::Snapshot>(std::move(snapshot));
    std::lock_guard lock(lock_);
    recent_.push_back(std::move(entry));
    while (recent_.size() > kRegistrySize) {
        recent_.pop_front();
    }
}

void SnapshotRegistry::clear() {
    std::lock_guard lock(lock_);
    recent_.clear();
}

std::shared_ptr<const buffer::Snapshot> SnapshotRegistry::find_snapshot(std::uint64_t id) {
    std::lock_guard lock(lock_);
    auto it = std::find_if(recent_.begin(), recent_.end(), [id](const auto& s) { return s && s->id == id; });
    if (it == recent_.end()) {
        return nullptr;
    }
    // Copied before the erase, which invalidates the iterator. At the back it is the last to be
    // dropped.
    auto found = *it;
    recent_.erase(it);
    recent_.push_back(found);
    return found;
}

}  // namespace tickreel::server
