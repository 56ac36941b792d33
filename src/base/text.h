// Text helpers every module shares: UTF-8 sequences, Unicode white space, trimming, and the ASCII
// lower-casing and comparisons that names and keys are matched with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::text {

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when it is not one: a stray or cut-short
// sequence, an overlong form, a surrogate or a value beyond U+10FFFF. Puts the code point in *code_point.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* code_point = nullptr);
// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view s);
void append_utf8(std::string& out, std::uint32_t code_point);
// `bytes` as text: every byte that starts no well-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes the scalar at text[i] (U+FFFD for a byte that is not UTF-8), moving i past it.
char32_t next_scalar(std::string_view text, std::size_t& i);

// Number of Unicode scalar values in `text` (a byte that is not UTF-8 counts as one).
std::size_t count_scalars(std::string_view text);

// True when some scalar of `text` lies in U+0000..U+001F or U+007F..U+009F.
bool has_control_char(std::string_view text);

// Unicode's White_Space characters (space, tab, line breaks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// A letter or digit of any script: Unicode Alphabetic, or a number of any kind.
bool is_letter_or_digit(char32_t c);

// Unicode white space trimmed from both ends.
std::string_view trim(std::string_view text);

// The pieces between every occurrence of `separator`, each trimmed; empty pieces are kept, so "a,,b," gives
// "a", "", "b", "" and the empty text gives one empty piece.
std::vector<std::string_view> split_trim(std::string_view text, char separator);

// The text without the double quotes at its start and at its end, however many; nothing else is trimmed.
std::string_view trim_double_quotes(std::string_view text);

// Only A..Z changed.
std::string ascii_lower(std::string_view text);

// Unicode lower-casing as far as it can bring out ASCII: A-Z, U+0130 (to "i" and U+0307) and the Kelvin
// sign U+212A (to "k"). Every other character is left as it is; no other character lower-cases to
// ASCII, so an ASCII search or an ASCII-only key over the result is the same as over full lower-casing.
std::string lower_for_ascii_match(std::string_view s);

bool iequals_ascii(std::string_view a, std::string_view b);

// Unicode's full lower-case mapping (ß stays, İ becomes "i̇", Σ becomes σ), for searches that ignore case.
std::string lower_full(std::string_view text);

}  // namespace tickreel::text
