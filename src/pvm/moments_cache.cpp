/*
 * Keeps worked-out fights by kill, with one mutex around each access. A caller looks up, works out
 * what is missing, and stores it with the generation that the lookup returned.
 */
#include "pvm/moments_cache.h"

#include <functional>

#include "state/storage/event_journal.h"

namespace tickreel::pvm::moments {

// Leaves out a missing id, which agrees with equality: equal references hash alike.
std::size_t KillRefHash::operator()(const KillRef& k) const {
    const std::size_t h = hash_mix(std::hash<std::int64_t>{}(k.ts), std::hash<std::int64_t>{}(k.tick));
    return k.kill_id ? hash_mix(h, std::hash<std::string>{}(*k.kill_id)) : h;
}

KillRef kill_ref(const Event& kill) {
    return KillRef{storage::event_ts(kill), whole_field(kill, "tick").value_or(0), string_field(kill, "killId")};
}

void MomentsCache::forget_buffer() {
    std::lock_guard hold(mutex_);
    fights_.clear();
    ++generation_;
}

MomentsCache::Lookup MomentsCache::look_up(const std::vector<KillRef>& refs, std::int64_t oldest) {
    std::lock_guard hold(mutex_);
    // Trimming happens only here, so the cache shrinks along with the journal.
    std::erase_if(fights_, [&](const auto& entry) { return entry.first.ts < oldest; });
    Lookup out;
    out.generation = generation_;
    for (const auto& ref : refs) {
        auto it = fights_.find(ref);
        if (it != fights_.end()) out.found.insert_or_assign(ref, it->second);
    }
    return out;
}

void MomentsCache::store(std::vector<std::pair<KillRef, FightMoments>> fights, std::uint64_t generation) {
    std::lock_guard hold(mutex_);
    // A lookup at generation 3 followed by forget_buffer makes it 4, and the late store is dropped
    // whole.
    if (generation != generation_) return;
    for (auto& [ref, fight] : fights) fights_.insert_or_assign(std::move(ref), std::move(fight));
}

std::size_t MomentsCache::size() const {
    std::lock_guard hold(mutex_);
    return fights_.size();
}

}  // namespace tickreel::pvm::moments
