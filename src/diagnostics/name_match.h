// The text matching that redaction and the character-name finders share: characters at byte positions,
// case-insensitive matching by full Unicode lowercase, whole-word search and span replacement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::diagnostics {

// Byte positions (start, end) at character boundaries of a text.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The character that starts at `at` (none at the end) and the one that ends at `at` (none at the start).
std::optional<char32_t> char_at(std::string_view text, std::size_t at);
std::optional<char32_t> char_before(std::string_view text, std::size_t at);
// The position after the character that starts at `at`, and the start of the one that ends at `at`.
std::size_t next_position(std::string_view text, std::size_t at);
std::size_t previous_position(std::string_view text, std::size_t at);

bool is_white_space(char32_t c);
bool is_letter(char32_t c);
bool is_alphanumeric(char32_t c);
// None (the absent character) counts as not alphanumeric.
bool is_alphanumeric(std::optional<char32_t> c);

// Where `pattern` ends when it occurs at `at`: characters equal, equal in full Unicode lowercase, or, with
// `separators`, both among space, hyphen and underscore.
std::optional<std::size_t> match_at(std::string_view text, std::size_t at, std::string_view pattern,
                                    bool separators = false);

// Every whole-word occurrence of `name` (not alphanumeric on either side), left to right, not overlapping.
std::vector<Span> find_words(std::string_view text, std::string_view name, bool separators = false);

// The first occurrence of `pattern` (case-insensitive) at or after `from`.
std::optional<Span> find_first(std::string_view text, std::size_t from, std::string_view pattern);
// Every occurrence of `pattern` from the start, going on after each one.
std::vector<Span> find_all(std::string_view text, std::string_view pattern);

// A copy of `text` with each span replaced; a span starting inside a replaced one is skipped.
std::string replace_spans(std::string_view text, const std::vector<Span>& spans, std::string_view replacement);

// The text with each character's full Unicode lowercase.
std::string unicode_lower(std::string_view text);

}  // namespace tickreel::diagnostics
