// Loot Logger's files: one JSON record per line, appended as loot comes in. New complete lines are read
// in bounded chunks, and each record becomes a "loot" game event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::sources {

inline constexpr std::size_t kLootChunkBytes = 4u << 20;

// Where the reading of one loot log stands.
struct LootLogPlace {
    std::uint64_t offset = 0;                 // complete lines have been read up to here
    std::optional<std::uint64_t> skipped_to;  // a line longer than a chunk has been passed over up to here
    std::uint64_t resume() const { return skipped_to.value_or(offset); }
};

struct LootLine {
    std::uint64_t offset = 0;  // of the line's first byte in the file
    std::string_view bytes;    // without the line feed
};

// Reads the file behind `fd`, up to `length`, from where `place` stands, one chunk at a time. Each chunk's
// complete lines go to `each` after `place` has moved past them; a line longer than a chunk is passed over
// up to its line feed without being held. An unfinished last line is left for a later call.
Status read_new_lines(int fd, std::uint64_t length, LootLogPlace& place,
                      const std::function<void(const LootLine&)>& each, std::size_t chunk_bytes = kLootChunkBytes);

// The "loot" event (without "sourceId") of one line, or nothing: a line that isn't a record with a text
// "name", a pickpocketing record, or one dated more than 10 minutes before `now` (Unix ms).
std::optional<nlohmann::json> loot_event(std::string_view line, std::int64_t now);

}  // namespace tickreel::sources
