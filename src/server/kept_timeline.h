// GET /api/kept/{id}/timeline: one saved replay opened like the live timeline, over its own footage and
// events, with its library entry and its neighbours of the same boss.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kept/kept_library.h"
#include "server/router.h"
#include "server/snapshot_registry.h"
#include "state/audio_streams.h"

namespace tickreel::server {

struct Neighbors {
    std::optional<std::string> prev;
    std::optional<std::string> next;
};

// The own entries of the same boss just before and after the entry, by (focusMs, createdMs, id).
// Friends' replays and entries without a boss key have none.
Neighbors kept_neighbors(const kept::KeptLibrary& library, const kept::KeptSummary& entry);

// The entry's snapshot is registered in `snapshots`; an own entry's sound titles come from `audio_streams`.
void kept_timeline_route(const Call& call, const kept::LibraryCell& library, SnapshotRegistry& snapshots,
                         const state::AudioStreams& audio_streams, httplib::Response& response);

}  // namespace tickreel::server
