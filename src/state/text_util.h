// Text rules the settings readers share on top of the JSON module's UTF-8 and white-space helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tickreel::state {

// Unicode's White_Space characters (space, tab, line breaks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// Number of Unicode scalar values in `text` (a byte that is not UTF-8 counts as one).
std::size_t count_scalars(std::string_view text);

// True when some scalar of `text` lies in U+0000..U+001F or U+007F..U+009F.
bool has_control_char(std::string_view text);

// Only A..Z changed.
std::string ascii_lower(std::string_view text);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view text);

// Decodes the scalar at text[i] (U+FFFD for a byte that is not UTF-8), moving i past it.
char32_t next_scalar(std::string_view text, std::size_t& i);

// Appends `c` as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace tickreel::state
