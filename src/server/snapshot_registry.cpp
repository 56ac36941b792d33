#include "server/snapshot_registry.h"

#include <algorithm>
#include <mutex>

#include "buffer/snapshots.h"
#include "state/app_state.h"

namespace tickreel::server {

void register_snapshot(state::AppState& state, buffer::Snapshot snapshot) {
    auto entry = std::make_shared<const buffer::Snapshot>(std::move(snapshot));
    std::lock_guard lock(state.recent_snapshots_lock);
    state.recent_snapshots.push_back(std::move(entry));
    while (state.recent_snapshots.size() > kRegistrySize) {
        state.recent_snapshots.pop_front();
    }
}

std::shared_ptr<const buffer::Snapshot> find_snapshot(SnapshotList& list, std::uint64_t id) {
    auto it = std::find_if(list.begin(), list.end(), [id](const auto& s) { return s && s->id == id; });
    if (it == list.end()) {
        return nullptr;
    }
    auto found = *it;
    list.erase(it);
    list.push_back(found);
    return found;
}

}  // namespace tickreel::server
