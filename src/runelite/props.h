// RuneLite's profile settings files: Java properties text read into entries that remember where each
// logical line stands, so one key can be changed while every other byte (comments, order, line breaks,
// the escapes RuneLite wrote) stays as it was.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tickreel::runelite_props {

// One logical line: a physical line and the continuation lines joined to it.
struct PropsEntry {
    std::optional<std::string> key;  // none for a comment or blank line; unescaped, may be empty
    std::string value;               // unescaped
    std::size_t line_start = 0;      // the first physical line's first byte, leading blanks included
    std::size_t line_end = 0;        // just after the last physical line's break (or the end of the text)
    std::size_t break_start = 0;     // the last physical line's break: CR LF, CR, LF or nothing
};

using Entries = std::vector<PropsEntry>;

struct PropsFile {
    std::string text;
    Entries entries;
};

inline constexpr std::string_view kMalformedEscape = "Malformed \\uxxxx encoding";

// Fails only with kMalformedEscape.
Result<PropsFile> parse(std::string_view text);

// The value of the last entry with exactly `key`.
std::optional<std::string_view> get(const Entries& entries, std::string_view key);

// Every keyed entry; a key given more than once keeps its last value.
std::map<std::string, std::string> to_map(const Entries& entries);

// Rewrites the last line of `key` (or appends one); a value of none removes every line of the key. The
// edited text is read again; should it not read, the file stays as it was.
void set(PropsFile& file, std::string_view key, const std::optional<std::string>& value);

// What set() writes, in the form Java reads back: the key escapes every blank, the value only a leading one.
enum class EscapeMode { key, value };
std::string escape(std::string_view text, EscapeMode mode);

// Java's unescaping of a key or value; fails with kMalformedEscape.
Result<std::string> unescape(std::string_view text);

}  // namespace tickreel::runelite_props
