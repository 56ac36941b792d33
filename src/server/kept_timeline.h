// GET /api/kept/{id}/timeline: one saved replay opened like the live timeline, over its own footage and
// events, with its library entry and its neighbours of the same boss.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "buffer/kept_library.h"
#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

struct Neighbors {
    std::optional<std::string> prev;
    std::optional<std::string> next;
};

// The own entries of the same boss just before and after the entry, by (focusMs, createdMs, id).
// Friends' replays and entries without a boss key have none.
Neighbors kept_neighbors(const kept::KeptLibrary& library, const kept::KeptSummary& entry);

void kept_timeline_route(const Call& call, const Subsystems& parts, httplib::Response& response);

}  // namespace tickreel::server
