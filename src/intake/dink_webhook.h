// The handler of Dink's webhook, POST /dink: takes the notification out of the post, makes its game event,
// holds back repeats of an event taken a short time before, logs the event and records it through the game
// events' door. The route (with its 16 MiB body limit) is mounted by the program's start-up.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/refusal.h"
#include "state/storage/game_events.h"

namespace tickreel::dink {

// The events taken most recently, oldest first, at most 32; in memory only, empty at start.
struct RecentDinkKeys {
    struct Entry {
        std::string key;
        std::int64_t ts = 0;
    };
    static constexpr std::size_t kCapacity = 32;

    std::mutex lock;
    std::deque<Entry> entries;
};

// The event's repeat key ("kc:Ann:Vorkath:512", "death:Ann") and the window in which an equal key counts
// as a repeat; nothing for the types that are never held back.
struct RepeatKey {
    std::string key;
    std::int64_t window_ms = 0;
};
std::optional<RepeatKey> repeat_key(const nlohmann::json& event);

// True when an equal key lies within its window of the event's "ts" (the list stays as it is); else the
// key is noted, the oldest entry going once there are more than 32. One step under the list's lock.
bool is_repeat(RecentDinkKeys& recent, const nlohmann::json& event);

// One post: `payload` is the notification's JSON text as the server took it out of the post's body, or
// the reason it couldn't; `received_ms` the wall clock in Unix ms once the body was read in full. The
// event is recorded through `events`. Answers 204 without a body, or 400 with the refusal's reason
// ("text/plain; charset=utf-8").
StatusAnswer webhook(const storage::GameEvents& events, RecentDinkKeys& recent,
                     std::expected<std::string_view, std::string_view> payload, std::int64_t received_ms);

}  // namespace tickreel::dink
