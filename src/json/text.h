// Small text helpers shared by several readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tickreel::util {

// The text without the double quotes at its start and at its end, however many; nothing else is trimmed.
std::string_view trim_double_quotes(std::string_view text);

}  // namespace tickreel::util

namespace tickreel::text {

// Unicode white space trimmed from both ends.
std::string_view trim(std::string_view text);

// The pieces between every occurrence of `separator`, each trimmed; empty pieces are kept, so "a,,b," gives
// "a", "", "b", "" and the empty text gives one empty piece.
std::vector<std::string_view> split_trim(std::string_view text, char separator);

}  // namespace tickreel::text
