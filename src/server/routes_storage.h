// GET /api/folder-info and GET /api/recordings-size: what the settings dialog shows about folders the
// user picks and about the recordings, each worked out on the routes' job pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/job_pool.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

// {exists, freeBytes, path, sameDrive}: whether the folder exists, the free bytes of its nearest existing
// folder's drive (null when nothing of it exists), its text, and whether that drive holds `recordings`.
nlohmann::json folder_info(const std::filesystem::path& folder, const std::filesystem::path& recordings);

// The bytes under the recordings' "buffer" and "kept", a file with several names counted once; 0 when
// they can't be read.
std::uint64_t recordings_size_job(const std::filesystem::path& recordings);

// The recordings are `state`'s recordings folder.
void add_storage_routes(RouteTable& table, std::shared_ptr<const state::AppState> state, std::shared_ptr<JobPool> jobs);

}  // namespace tickreel::server
