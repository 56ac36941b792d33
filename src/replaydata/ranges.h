// The replay data document's ranged numbers and list caps, read from the table every reader of the document
// shares (data/replay-data-ranges.tsv, compiled into the program): the writer's check here, the import's
// check of a friend's replay data and the viewer's reader all take their edges from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tickreel::replaydata {

struct KeyRange {
    // The key's path in the document, "[]" stepping into a list's entries: "pvm.moments.rules.perKind".
    std::string key;
    // "whole" (a whole number from least to most, both kept) or "list" (at most `most` entries).
    std::string kind;
    std::int64_t least = 0;
    std::int64_t most = 0;
};

// Every row of the table, in its order.
std::span<const KeyRange> key_ranges();
// The row of `key`. The table is part of the program, so a key it lacks is a mistake in the code: it throws
// std::logic_error.
const KeyRange& key_range(std::string_view key);
// The cap of a list key.
std::size_t list_cap(std::string_view key);

}  // namespace tickreel::replaydata
