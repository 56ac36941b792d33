// The recordings move as the rest of the program sees it: one status slot that says whether a move
// runs, how far it got and how it ended, and the lock that keeps moves and their recovery apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace tickreel::folders {

// Every route and job that touches footage answers this (409) while a move runs.
inline constexpr const char* kBeingMoved = "The recordings are being moved; try again once that's done";

enum class MoveState { running, done, failed };

struct MoveStatus {
    std::string from;
    std::string to;
    std::optional<std::string> error;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    MoveState state = MoveState::running;
    std::optional<std::int64_t> finished_at;  // steady ms
    std::uint64_t id = 0;
};

// {bytesDone, bytesTotal, error, from, state, to}, or null for none.
nlohmann::json move_status_value(const std::optional<MoveStatus>& status);

// Made once at start-up and handed to everything that moves, or must keep out of, the recordings.
class Moves {
public:
    explicit Moves(const Clock& clock) : clock_(&clock) {}
    Moves(const Moves&) = delete;
    Moves& operator=(const Moves&) = delete;

    // Shows a new move as running and answers its id; none while another move runs.
    std::optional<std::uint64_t> begin(std::string from, std::string to, std::uint64_t bytes_total);
    // A status exists and hasn't finished.
    bool is_moving() const;
    // The status, shown until 60 s after its end.
    std::optional<MoveStatus> status() const;
    // Ends move `id` as done, or failed with `error`; nothing when it ended already or isn't the current one.
    void finish(std::uint64_t id, std::optional<std::string> error);
    // Takes back a move that was shown as running but never started.
    void forget(std::uint64_t id);
    void set_progress(std::uint64_t id, std::uint64_t done, std::uint64_t total);
    void add_done(std::uint64_t id, std::uint64_t bytes);
    void add_total(std::uint64_t id, std::uint64_t bytes);
    void complete_progress(std::uint64_t id);

    // Runs `work` (a move, or the finish of an interrupted one) while no other of them runs, and answers
    // what it answers.
    template <class Work>
    auto run_alone(Work&& work) {
        std::lock_guard lock(recovery_);
        return std::forward<Work>(work)();
    }

private:
    MoveStatus* running(std::uint64_t id);

    const Clock* clock_;
    mutable std::mutex lock_;
    std::optional<MoveStatus> status_;
    std::uint64_t last_id_ = 0;
    std::mutex recovery_;
};

inline bool is_moving(const Moves& moves) { return moves.is_moving(); }

// Handed to the move thread with its move: a thread that ends without finishing leaves the move failed
// with "The move stopped unexpectedly" rather than running for ever.
class MoveGuard {
public:
    MoveGuard(Moves& moves, std::uint64_t id) : moves_(&moves), id_(id) {}
    MoveGuard(MoveGuard&& other) noexcept : moves_(std::exchange(other.moves_, nullptr)), id_(other.id_) {}
    MoveGuard& operator=(MoveGuard&&) = delete;
    MoveGuard(const MoveGuard&) = delete;
    ~MoveGuard();

    Moves& moves() const { return *moves_; }
    std::uint64_t id() const { return id_; }

private:
    Moves* moves_;
    std::uint64_t id_;
};

}  // namespace tickreel::folders
