/*
 * Holds the state of one recordings move at a time, under a lock, and turns it into JSON. begin
 * hands out an id that every later update must carry; running checks it, so updates from an
 * earlier or finished move change nothing. The end time marks a move as over, which lets begin
 * start another and status stop showing the old one after a while.
 */
#include "state/folders/move_status.h"

#include <utility>

#include "base/sat.h"

namespace tickreel::folders {

namespace {

// One minute: a move that ended 59,999 ms ago is still shown, at 60,000 ms it no longer is.
constexpr std::int64_t kShownAfterEndMs = 60'000;

const char* state_word(MoveState state) {
    switch (state) {
        case MoveState::running:
            return "running";
        case MoveState::done:
            return "done";
        case MoveState::failed:
            return "failed";
    }
    return "failed";
}

}  // namespace

nlohmann::json move_status_value(const std::optional<MoveStatus>& status) {
    if (!status) return nullptr;
    return {
        {"bytesDone", status->bytes_done},
        {"bytesTotal", status->bytes_total},
        {"error", status->error ? nlohmann::json(*status->error) : nlohmann::json(nullptr)},
        {"from", status->from},
        {"state", state_word(status->state)},
        {"to", status->to},
    };
}

std::optional<std::uint64_t> Moves::begin(std::string from, std::string to, std::uint64_t bytes_total) {
    std::lock_guard lock(lock_);
    // Only an unfinished move blocks a new one. A finished one is replaced even while it is still
    // being shown.
    if (status_ && !status_->finished_at) return std::nullopt;
    status_ = MoveStatus{.from = std::move(from), .to = std::move(to), .bytes_total = bytes_total, .id = ++last_id_};
    return status_->id;
}

bool Moves::is_moving() const {
    std::lock_guard lock(lock_);
    return status_ && !status_->finished_at;
}

std::optional<MoveStatus> Moves::status() const {
    std::lock_guard lock(lock_);
    if (!status_) return std::nullopt;
    // Hides the ended move without erasing it; the stored status stays until begin replaces it.
    if (status_->finished_at && clock_->steady_ms() - *status_->finished_at >= kShownAfterEndMs) return std::nullopt;
    return status_;
}

// The caller must hold lock_ and keep it while using the pointer, which points into status_.
MoveStatus* Moves::running(std::uint64_t id) {
    return status_ && status_->id == id && !status_->finished_at ? &*status_ : nullptr;
}

// The first call wins: once finished_at is set, running answers null and a second call can't
// change the outcome.
void Moves::finish(std::uint64_t id, std::optional<std::string> error) {
    std::lock_guard lock(lock_);
    auto* status = running(id);
    if (!status) return;
    status->state = error ? MoveState::failed : MoveState::done;
    status->error = std::move(error);
    status->finished_at = clock_->steady_ms();
}

void Moves::forget(std::uint64_t id) {
    std::lock_guard lock(lock_);
    // Drops a move as if it had never begun, but only while it runs; a finished one keeps its
    // result.
    if (running(id)) status_.reset();
}

// Overwrites both counts, including whatever add_done and add_total had gathered.
void Moves::set_progress(std::uint64_t id, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(lock_);
    if (auto* status = running(id)) {
        status->bytes_done = done;
        status->bytes_total = total;
    }
}

void Moves::add_done(std::uint64_t id, std::uint64_t bytes) {
    std::lock_guard lock(lock_);
    if (auto* status = running(id)) status->bytes_done = sat_add(status->bytes_done, bytes);
}

void Moves::add_total(std::uint64_t id, std::uint64_t bytes) {
    std::lock_guard lock(lock_);
    if (auto* status = running(id)) status->bytes_total = sat_add(status->bytes_total, bytes);
}

void Moves::complete_progress(std::uint64_t id) {
    std::lock_guard lock(lock_);
    if (auto* status = running(id)) status->bytes_done = status->bytes_total;
}

MoveGuard::~MoveGuard() {
    // Catches the paths that leave without finish, which would otherwise block begin for good.
    // After a normal finish this call has no effect.
    if (moves_) moves_->finish(id_, "The move stopped unexpectedly");
}

}  // namespace tickreel::folders
