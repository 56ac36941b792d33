/*
 * Works out facts about folders for the viewer: whether a chosen folder exists and how much room
 * it has, and how much the recordings take up. Both routes read the current recordings folder at
 * each request, then hand copies of the paths to a job, since walking a folder or asking a drive
 * can be slow. A failed job is answered with 500 and its error text.
 */
#include "server/routes_storage.h"

#include "server/answer.h"
#include "state/folders/folders.h"
#include "state/folders/tree_ops.h"

namespace tickreel::server {

namespace fs = std::filesystem;

nlohmann::json folder_info(const fs::path& folder, const fs::path& recordings) {
    // With an error code passed in, is_directory returns false instead of throwing when the folder
    // can't be looked at; the code itself isn't read.
    std::error_code ec;
    const auto free = folders::free_bytes(folder);
    return {
        {"exists", fs::is_directory(folder, ec)},
        {"freeBytes", free ? nlohmann::json(*free) : nlohmann::json(nullptr)},
        {"path", folder.string()},
        {"sameDrive", folders::same_volume(folder, recordings)},
    };
}

// A listing that fails gives 0, so the caller can't tell unreadable recordings from empty ones.
std::uint64_t recordings_size_job(const fs::path& recordings) {
    auto listing = folders::walk_files(recordings);
    return listing ? folders::total_size_distinct(listing->files, true) : 0;
}

namespace {

// The path is refused with 400 in two steps, first when the query has no usable text and then when
// parse_folder won't take it, so a job starts only with a parsed folder.
void folder_info_route(const Call& call, const state::AppState& state, JobPool& jobs, httplib::Response& response) {
    auto text = query_text(call, "path");
    if (!text) return answer_text(response, 400, "Failed to deserialize query string: " + text.error());
    auto folder = folders::parse_folder(*text);
    if (!folder) return answer_text(response, 400, folder.error().message);
    auto info = jobs.run([folder = *folder, recordings = folders::read_folder(state.recordings_dir)] {
        return folder_info(folder, recordings);
    });
    if (!info) return answer_text(response, 500, error_text(info.error()));
    answer_json(response, *info);
}

void recordings_size_route(const state::AppState& state, JobPool& jobs, httplib::Response& response) {
    auto bytes =
        jobs.run([recordings = folders::read_folder(state.recordings_dir)] { return recordings_size_job(recordings); });
    if (!bytes) return answer_text(response, 500, error_text(bytes.error()));
    answer_json(response, {{"bytes", *bytes}});
}

}  // namespace

void add_storage_routes(RouteTable& table, std::shared_ptr<const state::AppState> state,
                        std::shared_ptr<JobPool> jobs) {
    table.get("/api/folder-info", [state, jobs](const Call& call, httplib::Response& response) {
        folder_info_route(call, *state, *jobs, response);
    });
    table.get("/api/recordings-size", [state, jobs](const Call&, httplib::Response& response) {
        recordings_size_route(*state, *jobs, response);
    });
}

}  // namespace tickreel::server
