/*
 * Steps through text one Unicode scalar at a time with the JSON module's decoder. Counting and the
 * control character test share that step, so both treat bytes that don't decode alike.
 */
#include "state/text_util.h"

#include <cstdint>

#include "json/text.h"
#include "json/utf8.h"

namespace tickreel::state {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) { return text::trim(text); }

bool valid_utf8(std::string_view text) { return json::valid_utf8(text); }

void append_utf8(std::string& out, char32_t c) { json::append_utf8(out, c); }

char32_t next_scalar(std::string_view text, std::size_t& i) {
    std::uint32_t c = 0;
    const std::size_t len = json::utf8_sequence(text, i, &c);
    // A length of 0 means that nothing decodes here. Moving on by one byte keeps the callers'
    // loops from standing still: the bytes 41 FF 42 count as three.
    i += len == 0 ? 1 : len;
    return len == 0 ? 0xFFFD : c;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) next_scalar(text, i);
    return count;
}

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The bytes of a multi-byte UTF-8 character all lie outside ASCII, so none of them can
        // match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace tickreel::state
