// The update routes: check now, Update now, the download page of a portable copy, skipping a version
// and the viewer's notices about it.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "server/router.h"
#include "update/updates.h"

namespace tickreel::server {

// POST /api/update/check, install, download, skip and notice. The check waits on `jobs`.
void add_update_routes(RouteTable& table, std::shared_ptr<update::Updates> updates, std::shared_ptr<JobPool> jobs);

}  // namespace tickreel::server
