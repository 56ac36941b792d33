// UTF-8 checks shared by the reader, the value writer and the text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tickreel::json {

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when it is not one: a stray or cut-short
// sequence, an overlong form, a surrogate or a value beyond U+10FFFF. Puts the code point in *code_point.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* code_point = nullptr);
bool valid_utf8(std::string_view s);
void append_utf8(std::string& out, std::uint32_t code_point);
// `bytes` as text: every byte that starts no well-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tickreel::json
