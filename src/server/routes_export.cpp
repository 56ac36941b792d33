/*
 * Starts and stops exports, shows saved files on the desktop and retries the FFmpeg set-up. An
 * export request is parsed and checked against the gate, then start_export takes over and the
 * answer goes out with 202 while the work goes on. A reveal accepts only a file inside the clips
 * folder and opens the folder itself in other cases. The retry goes through a hook that may be
 * empty.
 */
#include "server/routes_export.h"

#include <fmt/format.h>

#include "export/start.h"
#include "json/record_names.h"
#include "platform/launcher.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/snapshot_registry.h"
#include "state/folders/folder_cell.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

void export_route(const Call& call, const ExportRouteParts& parts, httplib::Response& response) {
    auto request = export_::read_export_request(call.body);
    if (!request) return answer_text(response, 400, export_::kUnreadableRequest);
    if (auto moving = parts.exporting->gate->refusal({state::Hold::moving})) return answer_refusal(response, *moving);
    // The snapshot lookup is passed in as a function, so the export code can find a snapshot by
    // number without holding the registry itself.
    auto started =
        export_::start_export(*parts.exporting, std::move(*request),
                              [snapshots = parts.snapshots](std::uint64_t id) { return snapshots->find_snapshot(id); });
    if (!started) return answer_text(response, started.error().status, started.error().sentence);
    answer_json(response, nlohmann::json{{"end", started->end}, {"id", started->id}}, 202);
}

namespace fs = std::filesystem;

// A file inside the clips folder, both with their links followed, so "<clips>/../x" is outside.
std::optional<fs::path> file_in_clips(const std::optional<std::string>& path, const fs::path& clips) {
    // An empty result isn't an error to the caller: reveal_route then opens the clips folder
    // instead.
    if (!path) return std::nullopt;
    std::error_code ec;
    // Resolving needs the file to exist, so a path to a deleted clip ends here with an error code.
    const fs::path file = fs::canonical(*path, ec);
    if (ec) return std::nullopt;
    const fs::path folder = fs::canonical(clips, ec);
    // Comparing the paths as text works only because both are already resolved; a clips folder
    // that is itself a link still matches. A directory is turned down as well.
    if (ec || !folders::lexically_within(file, folder) || !fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

void reveal_route(const Call& call, const state::AppState& state, LateOpens* late_opens, httplib::Response& response) {
    std::optional<std::string> path;
    constexpr json::Field kFields[] = {{"path", false}};
    auto refusal = read_json_body(call, {json::record::RevealRequest, kFields}, [&](json::Reader& r, std::size_t) {
        return json::assign_optional(r, path, json::read_text);
    });
    if (refusal) return answer_refusal(response, *refusal);
    // Read once, so the check and the opening use the same folder even if the setting changes
    // meanwhile.
    const fs::path clips = folders::read_folder(state.clips_dir);
    const auto file = file_in_clips(path, clips);
    // Worded to follow "Couldn't" in the log line below, and also handed to the watch as its
    // description.
    const auto what = file ? fmt::format("show {} in its folder", file->string())
                           : fmt::format("open the clips folder {}", clips.string());
    // An opener that runs on past its verdict is watched on elsewhere: the answer doesn't wait for its end.
    std::optional<platform::LateOpener> late;
    // Without a watch a null goes out, so `late` stays empty and the use of `late_opens` below is
    // never reached with a null pointer.
    auto* wants_late = late_opens ? &late : nullptr;
    const auto opened = file ? platform::reveal_file(*file, wants_late)
                             : platform::open_with_desktop(clips.string(), platform::kOpenerVerdict, wants_late);
    if (!opened) state::write_log_line(fmt::format("Couldn't {}: {}", what, error_text(opened.error())));
    if (late) late_opens->watch(std::move(*late), what);
    // The reason for a 500 is only in the log; the body stays empty.
    answer_empty(response, opened ? 204 : 500);
}

void retry_route(const ExportRouteParts& parts, const ExportRouteHooks& hooks, httplib::Response& response) {
    bool started = false;
    if (hooks.retry_ffmpeg) {
        auto ran = parts.jobs->run(hooks.retry_ffmpeg);
        // A job that failed counts as nothing started. It isn't answered as an error: the page
        // gets the set-up's state either way, with 202 only when a download began.
        started = ran && *ran;
    }
    answer_json(response, nlohmann::json{{"ffmpeg", parts.exporting->ffmpeg->setup().to_value()}}, started ? 202 : 200);
}

}  // namespace

void add_export_routes(RouteTable& table, ExportRouteParts parts, ExportRouteHooks hooks) {
    table.post("/api/export",
               [parts](const Call& call, httplib::Response& response) { export_route(call, parts, response); });
    table.post("/api/export/cancel", [exports = parts.exporting->exports](const Call&, httplib::Response& response) {
        // The result isn't looked at: the answer is 204 whether or not an export was running.
        exports->cancel_export();
        answer_empty(response, 204);
    });
    // The handler holds the shared pointer, which keeps the raw one passed to reveal_route valid
    // during the call.
    table.post("/api/reveal", [state = parts.exporting->state, late_opens = parts.late_opens](
                                  const Call& call, httplib::Response& response) {
        reveal_route(call, *state, late_opens.get(), response);
    });
    table.post("/api/ffmpeg/retry",
               [parts, hooks](const Call&, httplib::Response& response) { retry_route(parts, hooks, response); });
}

}  // namespace tickreel::server
