/*
 * Decoding rests on utf8_sequence, which returns 0 for malformed input, and each caller decides
 * what that means: valid_utf8 refuses the text, lossy_utf8 and next_scalar replace one byte and go
 * on, and trim stops there. Case conversion has a plain ASCII form, a form for ASCII matching and
 * a full one through ICU. The trimming and splitting functions return views into the caller's
 * text, so that text must outlive them.
 */
#include "base/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

namespace tickreel::text {

// i must be below s.size(), since the lead byte is read unchecked. The code point is written only
// on success, so a caller's variable keeps its old value when 0 is returned.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* code_point) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80)
        len = 1, cp = c;
    else if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six low bits: E2 84 AA starts as 0x2, becomes 0x84, then
        // 0x212A.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, so it is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a
    // surrogate.
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (code_point) *code_point = cp;
    return len;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The value isn't checked, so the caller must pass a Unicode scalar value; a surrogate would come
// out as three bytes that utf8_sequence refuses.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence(bytes, i);
        if (len == 0) {
            // One U+FFFD for each bad byte, not for each broken sequence: a text ending in the
            // cut-short E2 84 gets two. The result can therefore grow past the reserved size.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    return out;
}

char32_t next_scalar(std::string_view text, std::size_t& i) {
    std::uint32_t c = 0;
    const std::size_t len = utf8_sequence(text, i, &c);
    // Moves on by at least one byte even over malformed input, which is what lets the loops built
    // on this end.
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
        // Tested on decoded scalars, because bytes 0x80 to 0x9F also occur as continuation bytes:
        // "É" is C3 89 and holds no control character.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool is_letter_or_digit(char32_t c) {
    const auto point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(point);
    // Alphabetic doesn't cover numbers, so their three categories are asked for separately; "½"
    // counts through U_OTHER_NUMBER.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::uint32_t cp = 0;
    while (!text.empty()) {
        std::size_t len = utf8_sequence(text, 0, &cp);
        if (len == 0 || !is_white_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        // Goes back three bytes at most, as no sequence is longer than four.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t len = utf8_sequence(text, start, &cp);
        // The sequence must reach exactly to the end. For a space followed by a stray 0x80, start
        // lands on the space, but its length is 1 where 2 bytes remain, so trimming stops.
        if (len != text.size() - start || !is_white_space(cp)) break;
        text.remove_suffix(len);
    }
    return text;
}

std::vector<std::string_view> split_trim(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        // When no separator is left, at is npos and substr takes all the rest, so the last piece
        // is pushed here too.
        pieces.push_back(trim(text.substr(0, at)));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::string_view trim_double_quotes(std::string_view text) {
    auto first = text.find_first_not_of('"');
    if (first == std::string_view::npos) return {};
    // Can't be npos, since a character other than a quote was found above; a text of quotes alone
    // has already returned empty.
    auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

namespace {

// Independent of the C locale, and it leaves the bytes of multi-byte characters alone, as those
// are all 0x80 or above.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

// The length can change, as two bytes become three for U+0130 and three become one for U+212A, so
// a position in the result needn't be the same position in s.
std::string lower_for_ascii_match(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(ascii_lower_char(c));
        } else if (s.substr(i, 2) == "\xC4\xB0") {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
            out += "i\xCC\x87";
            // Skips the second byte of the pair; the loop's own ++i passes the first.
            i += 1;
        } else if (s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) {
            return false;
        }
    }
    return true;
}

std::string lower_full(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return ascii_lower(text);
    // A guess with some room to spare, as lower-casing can lengthen the text. If it is too small,
    // ICU reports the length needed and the second attempt uses that.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Cleared for each attempt, since ICU functions do nothing when handed a status that
        // already holds a failure.
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                    static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        out.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(length));
        break;
    }
    ucasemap_close(map);
    // If ICU fails, the text still comes back with A to Z lowered rather than empty.
    return U_FAILURE(status) ? ascii_lower(text) : out;
}

}  // namespace tickreel::text
