#include "json/text.h"

#include <cstdint>

namespace tickreel::util {

std::string_view trim_double_quotes(std::string_view text) {
    auto first = text.find_first_not_of('"');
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

// The code point of the UTF-8 sequence at s[i..i+len), or a value that is never white space.
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return 0xFFFFFFFF;
    }
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        std::size_t len = sequence_length(static_cast<unsigned char>(text.front()));
        if (len > text.size() || !is_white_space(decode(text, 0, len))) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t len = text.size() - start;
        if (sequence_length(static_cast<unsigned char>(text[start])) != len ||
            !is_white_space(decode(text, start, len)))
            break;
        text.remove_suffix(len);
    }
    return text;
}

std::vector<std::string_view> split_trim(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(trim(text.substr(0, at)));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace tickreel::text
