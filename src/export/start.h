// Starting an export from the viewer's request: every check in its order, the footage picked from the
// snapshot, the job put into the slot and the "export" thread started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "buffer/snapshots.h"
#include "export/parts.h"

namespace tickreel::export_ {

struct Started {
    std::uint64_t id = 0;
    double end = 0;  // where the export really ends on the snapshot's clock
};

// The snapshot the request names, or none when it is no longer registered.
using FindSnapshot = std::function<std::shared_ptr<const buffer::Snapshot>(std::uint64_t id)>;

// Checks and starts an export whose request body read (the route has checked the move guard first).
std::expected<Started, Refusal> start_export(const ExportParts& parts, ExportRequest request,
                                             const FindSnapshot& find_snapshot);

}  // namespace tickreel::export_
