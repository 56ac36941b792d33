/*
 * Compares and searches UTF-8 text without regard to case, with positions as byte offsets that lie
 * between characters. match_at walks text and pattern side by side, one decoded character at a
 * time; the word and substring searches try it from one position after another, once a one-byte
 * test has thrown out starts that can't match. Their spans go to replace_spans, which copies the
 * text in one forward pass. A span fits only the text it was found in, so after a replacement the
 * next search must run on the new text.
 */
#include "diagnostics/name_match.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

#include "base/text.h"

namespace tickreel::diagnostics {

namespace {

// A character's full lowercase mapping: at most three characters.
struct Lower {
    std::array<char32_t, 3> chars{};
    int count = 0;
    bool operator==(const Lower& other) const {
        if (count != other.count) return false;
        for (int i = 0; i < count; ++i)
            if (chars[i] != other.chars[i]) return false;
        return true;
    }
};

// ASCII is answered without ICU; anything else goes through ICU's string lowercasing, because one
// character can become several.
Lower lower_of(char32_t c) {
    Lower out;
    if (c < 0x80) {
        out.chars[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        out.count = 1;
        return out;
    }
    UChar source[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(lowered, 8, source, length, "", &status);
    // When ICU fails, the character stands for itself, so it still equals its own kind.
    if (U_FAILURE(status) || n > 8) {
        out.chars[0] = c;
        out.count = 1;
        return out;
    }
    // n counts UTF-16 units, so i moves by one or two a round; the limit of three keeps the writes
    // inside chars.
    for (int32_t i = 0; i < n && out.count < 3;) {
        UChar32 cp;
        U16_NEXT_UNSAFE(lowered, i, cp);
        out.chars[out.count++] = static_cast<char32_t>(cp);
    }
    return out;
}

bool is_separator(char32_t c) { return c == ' ' || c == '-' || c == '_'; }

bool same_character(char32_t a, char32_t b, bool separators) {
    if (a == b) return true;
    if (separators && is_separator(a) && is_separator(b)) return true;
    if (a < 0x80 && b < 0x80) return lower_of(a).chars[0] == lower_of(b).chars[0];
    // A mixed pair needs the full mapping too: the Kelvin sign U+212A lowercases to an ASCII k.
    return lower_of(a) == lower_of(b);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A position where the pattern can't start, told from one byte: both the pattern's first character and the
// text's byte are ASCII and differ even in lowercase (a character beyond ASCII may still lowercase to one).
class FirstByte {
public:
    FirstByte(std::string_view pattern, bool separators) {
        const char first = pattern.empty() ? '\0' : pattern[0];
        // With separators on, a leading space could match a hyphen or underscore, so one byte
        // proves nothing and the test is off.
        usable_ = static_cast<unsigned char>(first) < 0x80 && !(separators && is_separator(first));
        first_ = ascii_lower(first);
    }
    bool rules_out(char byte) const {
        return usable_ && static_cast<unsigned char>(byte) < 0x80 && ascii_lower(byte) != first_;
    }

private:
    bool usable_ = false;
    char first_ = 0;
};

}  // namespace

std::optional<char32_t> char_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    return text::next_scalar(text, at);
}

std::optional<char32_t> char_before(std::string_view text, std::size_t at) {
    if (at == 0 || at > text.size()) return std::nullopt;
    std::size_t start = previous_position(text, at);
    return text::next_scalar(text, start);
}

std::size_t next_position(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    (void)text::next_scalar(text, at);
    return at;
}

// Steps back over at most three continuation bytes, then decodes forward to confirm that the
// character ends at the given position. For a two-byte é ending at 2, the byte at 1 is a
// continuation, so the start is 0.
std::size_t previous_position(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t end = start;
    (void)text::next_scalar(text, end);
    // Bytes that don't decode to exactly this end are passed one at a time, so a backward walk
    // keeps moving.
    return end == at ? start : at - 1;
}

bool is_white_space(char32_t c) { return text::is_white_space(c); }

bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_letter(c) || (c >= '0' && c <= '9');
    return is_letter(c) || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alphanumeric(std::optional<char32_t> c) { return c && is_alphanumeric(*c); }

// The two positions move separately because case variants can differ in length: k is one byte, the
// Kelvin sign three. The end therefore can't be worked out from the pattern's size.
std::optional<std::size_t> match_at(std::string_view text, std::size_t at, std::string_view pattern, bool separators) {
    std::size_t t = at;
    std::size_t p = 0;
    while (p < pattern.size()) {
        if (t >= text.size()) return std::nullopt;
        const char32_t want = text::next_scalar(pattern, p);
        const char32_t got = text::next_scalar(text, t);
        if (!same_character(got, want, separators)) return std::nullopt;
    }
    return t;
}

std::vector<Span> find_words(std::string_view text, std::string_view name, bool separators) {
    std::vector<Span> spans;
    // An empty name matches without moving on, which could keep the loop below in place.
    if (name.empty()) return spans;
    const FirstByte first(name, separators);
    std::size_t at = 0;
    while (at < text.size()) {
        if (first.rules_out(text[at])) {
            ++at;
            continue;
        }
        auto end = match_at(text, at, name, separators);
        // Both neighbours must be word edges: "bob" is found in "bob_2" but not in "bobby".
        if (end && !is_alphanumeric(char_before(text, at)) && !is_alphanumeric(char_at(text, *end))) {
            spans.push_back({at, *end});
            at = *end;
        } else {
            at = next_position(text, at);
        }
    }
    return spans;
}

std::optional<Span> find_first(std::string_view text, std::size_t from, std::string_view pattern) {
    const FirstByte first(pattern, false);
    for (std::size_t at = from; at < text.size();) {
        if (first.rules_out(text[at])) {
            ++at;
            continue;
        }
        if (auto end = match_at(text, at, pattern)) return Span{at, *end};
        at = next_position(text, at);
    }
    return std::nullopt;
}

std::vector<Span> find_all(std::string_view text, std::string_view pattern) {
    std::vector<Span> spans;
    // Going on from the end of each hit needs a pattern of at least one character.
    for (auto found = find_first(text, 0, pattern); found; found = find_first(text, found->end, pattern))
        spans.push_back(*found);
    return spans;
}

std::string replace_spans(std::string_view text, const std::vector<Span>& spans, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Span& span : spans) {
        // Spans must come in order of start: one that begins before the copied part ends is
        // dropped, whether it overlaps or is merely out of order.
        if (span.start < copied) continue;
        out.append(text.substr(copied, span.start - copied));
        out.append(replacement);
        copied = span.end;
    }
    out.append(text.substr(std::min(copied, text.size())));
    return out;
}

// Lowercase can change a character's byte length, so positions in the result don't carry over to
// the original text.
std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Lower lower = lower_of(text::next_scalar(text, i));
        for (int k = 0; k < lower.count; ++k) text::append_utf8(out, lower.chars[k]);
    }
    return out;
}

}  // namespace tickreel::diagnostics
