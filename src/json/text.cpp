/*
 * Trims and splits text without copying it: the results are views into the caller's buffer, which
 * must outlive them. split_trim cuts at a separator byte and passes each piece to trim, which
 * decodes whole characters from both ends through json::utf8_sequence. Malformed bytes are not
 * white space, so trimming stops at them.
 */
#include "json/text.h"

#include <cstdint>

#include "json/utf8.h"

namespace tickreel::util {

std::string_view trim_double_quotes(std::string_view text) {
    auto first = text.find_first_not_of('"');
    // Text that is empty or all quotes ends here, so the search from the back always finds a
    // character. For ""a"b" first is 2 and last is 4, which keeps a"b with its inner quote.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

}  // namespace tickreel::util

namespace tickreel::text {

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::uint32_t cp = 0;
    while (!text.empty()) {
        std::size_t len = json::utf8_sequence(text, 0, &cp);
        // The length is tested first because a failed decode leaves cp at the previous character's
        // value.
        if (len == 0 || !is_white_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t len = json::utf8_sequence(text, start, &cp);
        // The sequence must reach exactly to the end. For a space followed by a stray 0x80, start
        // lands on the space, len is 1 but two bytes remain, so both stay.
        if (len != text.size() - start || !is_white_space(cp)) break;
        text.remove_suffix(len);
    }
    return text;
}

std::vector<std::string_view> split_trim(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(trim(text.substr(0, at)));
        // Without a further separator at is npos, and substr has already taken the whole rest as
        // the last piece.
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace tickreel::text
