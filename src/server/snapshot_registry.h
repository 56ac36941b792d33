// The registry of the snapshots handed out most recently, so later requests can name one by its
// number: a least-recently-used list of 8 behind its own lock, and the next snapshot's number. The
// start-up code makes it and hands it to the timeline routes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "buffer/snapshots.h"

namespace tickreel::server {

inline constexpr std::size_t kRegistrySize = 8;

class SnapshotRegistry {
public:
    SnapshotRegistry() = default;
    SnapshotRegistry(const SnapshotRegistry&) = delete;
    SnapshotRegistry& operator=(const SnapshotRegistry&) = delete;

    // The number for a new snapshot; the first is 1.
    std::uint64_t next_id() { return next_id_.fetch_add(1); }
    // Registers the snapshot as the newest and drops the oldest ones beyond 8.
    void register_snapshot(buffer::Snapshot snapshot);
    // The snapshot with `id`, made the newest; none (and the order unchanged) when it is not registered.
    std::shared_ptr<const buffer::Snapshot> find_snapshot(std::uint64_t id);
    // Forgets every snapshot (their footage moved elsewhere).
    void clear();

private:
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex lock_;
    std::deque<std::shared_ptr<const buffer::Snapshot>> recent_;  // least recently used at the front
};

// The sentence of requests that name a snapshot no longer registered.
inline constexpr const char* kOutOfDate = "This replay is out of date; reload it and try again";

}  // namespace tickreel::server
