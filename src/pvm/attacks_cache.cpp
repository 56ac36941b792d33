/*
 * Keeps attack rows and the lists of saved replays between requests, behind one mutex.
 * settled_rows hands out rows with the current generation, the caller computes what is missing
 * without the lock, and settle stores the result only if forget_buffer hasn't raised the
 * generation meanwhile. The replay lists sit in a small vector of their own, which forget_buffer
 * leaves alone.
 */
#include "pvm/attacks_cache.h"

#include <algorithm>
#include <functional>

#include "state/storage/event_journal.h"

namespace tickreel::pvm::attacks {

namespace {

constexpr std::size_t kRecentReplays = 8;

}  // namespace

AttackKey AttackKey::of(const Event& attack) {
    return AttackKey{storage::event_ts(attack), whole_field(attack, "tick").value_or(0),
                     string_field(attack, "npc").value_or("")};
}

std::size_t AttackKeyHash::operator()(const AttackKey& k) const {
    const std::size_t h = hash_mix(std::hash<std::int64_t>{}(k.ts), std::hash<std::int64_t>{}(k.tick));
    return hash_mix(h, std::hash<std::string>{}(k.npc));
}

void AttacksCache::forget_buffer() {
    std::lock_guard hold(mutex_);
    settled_.clear();
    // Clearing alone isn't enough: a request that is computing rows at this moment would put them
    // back through settle.
    ++generation_;
}

std::pair<std::vector<std::optional<AttackRow>>, std::uint64_t> AttacksCache::settled_rows(
    std::span<const AttackKey> keys, std::int64_t oldest) {
    std::lock_guard hold(mutex_);
    std::erase_if(settled_, [&](const auto& entry) { return entry.first.ts < oldest; });
    std::vector<std::optional<AttackRow>> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys) {
        auto it = settled_.find(key);
        rows.push_back(it == settled_.end() ? std::nullopt : std::optional(it->second));
    }
    return {std::move(rows), generation_};
}

void AttacksCache::settle(std::vector<std::pair<AttackKey, AttackRow>> rows, std::uint64_t generation) {
    std::lock_guard hold(mutex_);
    if (generation != generation_) return;
    for (auto& [key, row] : rows) settled_.insert_or_assign(std::move(key), std::move(row));
}

SharedList AttacksCache::recent(std::string_view id) {
    std::lock_guard hold(mutex_);
    auto it = std::find_if(recent_.begin(), recent_.end(), [&](const auto& e) { return e.first == id; });
    if (it == recent_.end()) return nullptr;
    // Moves the entry to the back: A, B, C with A asked for becomes B, C, A. `it` then points at
    // B, so the result is read from back().
    std::rotate(it, it + 1, recent_.end());
    return recent_.back().second;
}

void AttacksCache::remember(const std::string& id, SharedList list) {
    std::lock_guard hold(mutex_);
    // An id already present is replaced, not doubled; a ninth replay drops the front one, unused
    // the longest.
    std::erase_if(recent_, [&](const auto& e) { return e.first == id; });
    recent_.emplace_back(id, std::move(list));
    while (recent_.size() > kRecentReplays) recent_.erase(recent_.begin());
}

std::size_t AttacksCache::settled_count() const {
    std::lock_guard hold(mutex_);
    return settled_.size();
}

}  // namespace tickreel::pvm::attacks
