// The registry of the snapshots handed out most recently, so later requests can name one by its
// number. A least-recently-used list of 8 in the application state, behind its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace tickreel::buffer {
struct Snapshot;
}
namespace tickreel::state {
struct AppState;
}

namespace tickreel::server {

inline constexpr std::size_t kRegistrySize = 8;

using SnapshotList = std::deque<std::shared_ptr<const buffer::Snapshot>>;

// Appends the snapshot as the newest and drops the oldest ones beyond 8.
void register_snapshot(state::AppState& state, buffer::Snapshot snapshot);

// With the registry's lock held by the caller: the snapshot with `id`, made the newest; none (and
// the order unchanged) when it is not registered.
std::shared_ptr<const buffer::Snapshot> find_snapshot(SnapshotList& list, std::uint64_t id);

// The sentence of requests that name a snapshot no longer registered.
inline constexpr const char* kOutOfDate = "This replay is out of date; reload it and try again";

}  // namespace tickreel::server
