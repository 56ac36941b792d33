// Reading the lines of events.jsonl without building a value tree: a line exactly as the writer prints
// its event can be kept as it stands, and single members can be taken out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tickreel::storage {

// What the journal indexes of an event.
struct LineFacts {
    std::int64_t ts = 0;                // as storage::event_ts reads it
    std::string type;                   // its "type" when that is a text, else empty
    std::optional<std::string> source;  // its "source" when that is a text
};

// The facts of a line that is exactly the compact text the writer prints for its event (keys in byte
// order, no blanks, the writer's number and string forms); none for any other line, which must then be
// read in full and printed again.
std::optional<LineFacts> read_canonical_line(std::string_view line);
// The same into `facts`, whose texts keep their room from one line to the next; false for any other line,
// which leaves `facts` unspecified.
bool read_canonical_line(std::string_view line, LineFacts& facts);

// The text of a top-level member's value in such a line; none when the object has no such key.
std::optional<std::string_view> member_text(std::string_view line, std::string_view key);

// The texts of several members in one pass over the line: out[i] for keys[i], as member_text gives it.
// `out` is as long as `keys`.
void member_texts(std::string_view line, std::span<const std::string_view> keys,
                  std::span<std::optional<std::string_view>> out);

}  // namespace tickreel::storage
