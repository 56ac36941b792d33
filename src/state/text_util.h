// Text rules the settings readers share: Unicode white space, scalar counts, UTF-8 checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tickreel::state {

// Unicode's White_Space characters (space, tab, line breaks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end. Bytes that are not UTF-8 count as non-space.
std::string_view trim_unicode(std::string_view text);

// Number of Unicode scalar values in UTF-8 `text`.
std::size_t count_scalars(std::string_view text);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view text);

// `bytes` as UTF-8 text, each byte that starts no valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when some scalar of `text` lies in U+0000..U+001F or U+007F..U+009F.
bool has_control_char(std::string_view text);

// Only A..Z changed.
std::string ascii_lower(std::string_view text);

// Decodes the scalar at text[i] (valid UTF-8 assumed, else the lone byte), moving i past it.
char32_t next_scalar(std::string_view text, std::size_t& i);

// Appends `c` as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace tickreel::state
