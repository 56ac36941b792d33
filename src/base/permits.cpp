/*
 * Takers queue by ticket under one mutex, and only the front ticket may draw from available_. Each
 * taker that leaves the line, served or timed out, wakes the others, as does give_back.
 */
#include "base/permits.h"

#include <algorithm>
#include <optional>

namespace tickreel {

// Called with mutex_ held and the ticket still queued, so front() has an element. n must not
// exceed total_, or the wait can't be met.
bool FifoPermits::my_turn(std::uint64_t ticket, std::size_t n) const {
    return queue_.front() == ticket && available_ >= n;
}

bool FifoPermits::wait_in_line(std::size_t n, const std::optional<std::chrono::milliseconds>& limit) {
    std::unique_lock hold(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    const auto turn = [&] { return my_turn(ticket, n); };
    const bool got = limit ? changed_.wait_for(hold, *limit, turn) : (changed_.wait(hold, turn), true);
    if (got) {
        queue_.pop_front();
        available_ -= n;
    } else {
        // A taker that gives up may stand anywhere in line, so its ticket is searched for.
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    }
    hold.unlock();
    // The next in line may be served now, by what is left or because this one gave up its place.
    changed_.notify_all();
    return got;
}

void FifoPermits::take(std::size_t n) { wait_in_line(n, std::nullopt); }

bool FifoPermits::take_within(std::size_t n, std::chrono::milliseconds limit) { return wait_in_line(n, limit); }

void FifoPermits::give_back(std::size_t n) {
    {
        std::lock_guard hold(mutex_);
        // Capped, so returning too many can't raise the count above total_.
        available_ = std::min(total_, available_ + n);
    }
    changed_.notify_all();
}

std::size_t FifoPermits::available() const {
    std::lock_guard hold(mutex_);
    return available_;
}

std::size_t FifoPermits::waiting() const {
    std::lock_guard hold(mutex_);
    return queue_.size();
}

}  // namespace tickreel
