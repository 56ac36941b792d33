// The one answer to "may footage be touched now, and if not, why": the recordings folder is being moved,
// an update is being installed, footage is being deleted, or the program is quitting. Made once at start-up
// and handed to everything that reads, writes or deletes footage; each asks in its own order of refusals.
//
// The gate keeps the two marks that only footage work cares about (the update install and the running
// deletion); the move status and the quitting flag it reads from the application state, where the move
// and every thread's loop use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/refusal.h"
#include "state/app_state.h"

namespace tickreel::state {

// What keeps footage from being touched. `installing` holds while an update downloads for installing or
// installs (what new work is refused for); `install_started` only once the install itself has begun waiting
// for the program to be idle, or runs at start (what the recorder stands still for).
enum class Hold { moving, installing, deleting, quitting, install_started };

// A hold and the sentence a caller answers with while it holds.
struct Worded {
    Hold hold;
    std::string_view sentence;
};

inline constexpr std::string_view kUpdateInstalling = "An update is being installed";
inline constexpr std::string_view kFootageBeingDeleted = "Footage is being deleted; try again in a moment";
inline constexpr std::string_view kQuitting = "The app is quitting";

class FootageGate {
public:
    explicit FootageGate(std::shared_ptr<const AppState> app) : app_(std::move(app)) {}
    FootageGate(const FootageGate&) = delete;
    FootageGate& operator=(const FootageGate&) = delete;

    bool holds(Hold hold) const;
    // The first of `order` that holds now.
    std::optional<Hold> first(std::initializer_list<Hold> order) const;
    // The sentence of the first of `order` that holds now.
    std::optional<std::string_view> first(std::span<const Worded> order) const;
    std::optional<std::string_view> first(std::initializer_list<Worded> order) const {
        return first(std::span<const Worded>(order.begin(), order.size()));
    }
    // The first of `order` that holds now, as a 409 with its usual sentence.
    std::optional<Refusal> refusal(std::initializer_list<Hold> order) const;

    // The usual sentence while `hold` holds.
    static std::string_view sentence(Hold hold);

    // An update's install runs from `set_installing(true)` until `set_installing(false)`.
    void set_installing(bool installing) { installing_.store(installing); }
    // Kept by the update subsystem: whether an update downloads for installing or installs.
    void set_update_underway(bool underway) { update_underway_.store(underway); }

    // Marks a footage deletion running while it lives.
    class Deletion {
    public:
        explicit Deletion(std::atomic<std::uint32_t>& count) : count_(&count) {}
        Deletion(Deletion&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
        Deletion& operator=(Deletion&&) = delete;
        Deletion(const Deletion&) = delete;
        ~Deletion() {
            if (count_) count_->store(0);
        }

    private:
        std::atomic<std::uint32_t>* count_;
    };
    // Starts a deletion; none while another one runs.
    std::optional<Deletion> begin_deletion();

private:
    std::shared_ptr<const AppState> app_;
    std::atomic<bool> installing_{false};
    std::atomic<bool> update_underway_{false};
    std::atomic<std::uint32_t> deleting_{0};
};

}  // namespace tickreel::state
