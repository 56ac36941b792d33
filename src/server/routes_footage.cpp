/*
 * Handles the one POST that deletes footage from the rolling buffer. The handler parses the body
 * and turns the named snapshot and range into a selection of segments, so a bad request is
 * answered before a job is queued. The pool job then claims the gate, refuses while other work
 * needs the footage, waits for the readers' permits and deletes, in that order. What hangs on the
 * footage is dropped after the segments themselves. Refusals travel back as a status and a
 * sentence, success as JSON.
 */
#include "server/routes_footage.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <semaphore>

#include <fmt/format.h>

#include "base/clock.h"
#include "buffer/footage_gone.h"
#include "json/record_names.h"
#include "json/writer.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/snapshot_registry.h"
#include "state/folders/folders.h"
#include "state/core/log.h"
#include "state/folders/move_status.h"

namespace tickreel::server {

namespace {

using namespace std::chrono_literals;

// The answer to a body that can't be read, and also to a range with one end given but no snapshot
// to measure it in.
constexpr std::string_view kBadBody =
    "Expected { \"snapshot\": <id>, \"from\": <seconds> | null, \"to\": <seconds> | null }";
constexpr std::string_view kNothingInRange = "Nothing to delete in that range";
constexpr std::string_view kSavedReplay = "This is a saved replay; delete it in the Saved library";

// An empty `from` or `to` means that side is open. Both keys must be in the body even when null,
// so a client can't ask for everything by forgetting one; `snapshot` may be left out.
struct DeleteRequest {
    std::optional<std::uint64_t> snapshot;
    std::optional<double> from;
    std::optional<double> to;
};

constexpr std::tuple kDeleteFields{json_text::Field{"snapshot", &DeleteRequest::snapshot},
                                   json_text::Field{"from", &DeleteRequest::from, json_text::required},
                                   json_text::Field{"to", &DeleteRequest::to, json_text::required}};

// `read_json_body` gives back a refusal, so a true result means failure. Its reason is dropped
// here, because the route answers with the one sentence on the expected shape.
std::optional<DeleteRequest> read_delete_request(const Call& call) {
    DeleteRequest request;
    const bool refuse_unknown = true;
    if (read_json_body(call, json::record::DeleteRequest, request, kDeleteFields, refuse_unknown)) return std::nullopt;
    return request;
}

// The segments a request names; the refusal's status and sentence otherwise.
std::expected<buffer::DeleteSelection, std::pair<int, std::string_view>> select_segments(const FootageRouteParts& parts,
                                                                                         const DeleteRequest& request) {
    // With both sides open the whole buffer is meant, so the snapshot isn't looked up, and the
    // range and saved-replay checks below don't apply.
    if (!request.from && !request.to) return buffer::DeleteSelection{{}, buffer::KeyList{}};
    // Seconds count from the snapshot's start, so one end alone already needs the snapshot it
    // belongs to.
    if (!request.snapshot) return std::unexpected(std::pair{400, kBadBody});
    // Written as a negated "greater than" so that NaN is refused along with reversed and empty
    // ranges: from 5 to 5 gets 400, from 5 to 6 passes.
    if (request.from && request.to && !(*request.to > *request.from))
        return std::unexpected(std::pair{400, kNothingInRange});
    auto snapshot = parts.snapshots->find_snapshot(*request.snapshot);
    if (!snapshot) return std::unexpected(std::pair{410, std::string_view(kOutOfDate)});
    const auto& buffer_dir = folders::read_folder(parts.state->buffer_dir);
    for (const auto& segment : snapshot->segments) {
        // The whole snapshot is checked, not just the part in range: one segment outside the
        // buffer's folder is enough to refuse the request.
        if (!folders::lexically_within(segment.path(), buffer_dir))
            return std::unexpected(std::pair{400, kSavedReplay});
    }
    auto keys = snapshot->segment_keys_between(request.from, request.to);
    if (!keys) return std::unexpected(std::pair{400, kNothingInRange});
    return std::move(*keys);
}

// The first reason found is the one the player reads, so the order sets which sentence wins when
// several hold: quitting or moving, an export, a running save, then an update being installed.
// None means the deletion may go on.
std::optional<std::string_view> refuse_deleting(const state::AppState& state, const FootageRouteParts& parts) {
    const auto& gate = *parts.gate;
    if (auto held = gate.first({state::Hold::quitting, state::Hold::moving})) return gate.sentence(*held);
    if (parts.exports->is_export_running()) return "An export is running; delete once it's done";
    if (state.saving.load() > 0) return "A clip or replay is being saved; delete once it's done";
    if (gate.holds(state::Hold::installing)) return state::kUpdateInstalling;
    return std::nullopt;
}

// Both thumbnail permits, then the tick finder's, within `limit` in all; holds them for its life.
class ReadersHeld {
public:
    // Doesn't fail on a timeout; the caller must ask `held()` before touching the footage. The
    // deadline is fixed before the first wait so the two waits share one limit: with 10 s,
    // thumbnails that take 7 s leave 3 s for the tick finder.
    ReadersHeld(state::AppState& state, const FootageRouteParts& parts, std::chrono::milliseconds limit)
        : thumbnails_(state.thumbnail_permits), ticks_(parts.ticks->permit) {
        const auto deadline = parts.clock->deadline_in(limit);
        thumbnails_held_ = thumbnails_.take_within(thumbnails_.total(), limit);
        if (!thumbnails_held_) return;
        ticks_held_ = ticks_.try_acquire_for(deadline.left());
    }
    // Gives back just what was taken. If the tick finder's permit timed out, the thumbnails'
    // permits are still returned, and a permit that was never acquired isn't released.
    ~ReadersHeld() {
        if (ticks_held_) ticks_.release();
        if (thumbnails_held_) thumbnails_.give_back(thumbnails_.total());
    }
    // A copy would give the same permits back a second time.
    ReadersHeld(const ReadersHeld&) = delete;
    ReadersHeld& operator=(const ReadersHeld&) = delete;
    bool held() const { return thumbnails_held_ && ticks_held_; }

private:
    FifoPermits& thumbnails_;
    std::binary_semaphore& ticks_;
    // Both start false, so the constructor's early return leaves the tick finder's permit marked
    // as not taken.
    bool thumbnails_held_ = false;
    bool ticks_held_ = false;
};

// Rounds to whole units, with a megabyte as a million bytes: 35,600,000 bytes is logged as 36 MB.
// The tail is added when part of the request stayed behind.
void log_deletion(const buffer::DeletedFootage& footage, std::size_t removed_events) {
    std::string tail;
    if (footage.kept_last) tail += "; the segment being recorded stays";
    if (footage.not_deleted_secs > 0)
        tail += fmt::format("; {:.0f} s stays: {}", footage.not_deleted_secs, footage.not_deleted_why.value_or(""));
    state::write_log_line(
        fmt::format("Deleted {:.0f} s of footage ({:.0f} MB) and {} timeline events from the buffer{}",
                    footage.deleted_secs, static_cast<double>(footage.deleted_bytes) / 1e6, removed_events, tail));
}

// The segments go first, inside the index's `with`. `footage_gone` is given the index cell itself,
// so it runs once that call has returned, working from the ranges that were really deleted rather
// than those requested.
buffer::DeletedFootage delete_and_drop(const FootageRouteParts& parts, const buffer::DeleteSelection& selection) {
    auto footage =
        parts.buffer_index->with([&](buffer::BufferIndex& index) { return buffer::delete_segments(index, selection); });
    // Plain pointers borrowed from `parts`, which keeps their owners alive for the length of this
    // call.
    const buffer::FootageGoneListeners listeners{parts.journal.get(), parts.pending_keeps.get(), parts.pending_clips.get(),
                                             parts.drawings.get()};
    const std::size_t removed =
        buffer::footage_gone(listeners, *parts.buffer_index, {.deleted = footage.ranges}, *parts.clock);
    parts.pvm->forget_buffer();
    log_deletion(footage, removed);
    return footage;
}

// The three figures are always present. The other keys appear just when something stayed, so a
// client must treat them as optional.
std::string answer_text_of(const buffer::DeletedFootage& footage) {
    nlohmann::json answer{{"deletedBytes", footage.deleted_bytes},
                          {"deletedSecs", footage.deleted_secs},
                          {"remainingSecs", footage.remaining_secs}};
    if (footage.kept_last) answer["keptLast"] = true;
    if (footage.not_deleted_secs > 0) answer["notDeletedSecs"] = footage.not_deleted_secs;
    if (footage.not_deleted_why) answer["notDeletedWhy"] = *footage.not_deleted_why;
    return json::dump(answer);
}

void delete_route(const Call& call, const FootageRouteParts& parts, httplib::Response& response) {
    auto request = read_delete_request(call);
    if (!request) return answer_text(response, 400, kBadBody);
    auto selection = select_segments(parts, *request);
    if (!selection) return answer_text(response, selection.error().first, selection.error().second);
    // The job owns a copy of `parts` and the moved selection, so it doesn't lean on this handler's
    // locals.
    auto done =
        parts.jobs->run([parts, selection = std::move(*selection)] { return delete_footage_job(parts, selection); });
    // Two kinds of failure: the pool's run itself failing gives 500, while a refusal by the job
    // arrives as a finished answer with its own status and plain text.
    if (!done) return answer_text(response, 500, "Couldn't delete the footage: " + error_text(done.error()));
    if (done->status != 200) return answer_text(response, done->status, done->body);
    answer_json_text(response, std::move(done->body));
}

}  // namespace

StatusAnswer delete_footage_job(const FootageRouteParts& parts, const buffer::DeleteSelection& selection,
                                std::chrono::milliseconds readers_limit) {
    state::AppState& state = *parts.state;
    // The claim comes before the other checks, so a second deletion is turned away at once instead
    // of queuing for the readers. It stays in a local to the end of the job.
    const auto deletion = parts.gate->begin_deletion();
    if (!deletion) return {409, "Footage is being deleted already"};
    if (auto refused = refuse_deleting(state, parts)) return {409, std::string(*refused)};
    ReadersHeld readers(state, parts, readers_limit);
    if (!readers.held()) return {409, "The footage is being read; try again in a moment"};
    // Asked again because the wait for the readers can last up to `readers_limit`, and quitting
    // may have begun meanwhile.
    if (auto quitting = parts.gate->refusal({state::Hold::quitting})) return {quitting->status, quitting->sentence};
    // `readers` is still in scope here, so the permits stay held until the deletion and its
    // follow-up are done.
    return {200, answer_text_of(delete_and_drop(parts, selection))};
}

void add_footage_routes(RouteTable& table, FootageRouteParts parts) {
    table.post("/api/buffer/delete", [parts = std::move(parts)](const Call& call, httplib::Response& response) {
        delete_route(call, parts, response);
    });
}

}  // namespace tickreel::server
