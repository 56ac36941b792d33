/*
 * Refuses or keeps a name on its raw text, and only then rewrites it: the length and the forbidden
 * patterns are checked first, and a name that passes is copied with its hidden characters
 * replaced.
 */
#include "drawings/short_name.h"

#include <string_view>

#include "base/text.h"

namespace tickreel::drawings {

namespace {

constexpr std::size_t kMaxUnits = 40;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Finds "C:/x" but not "abc:/x", because the letter before the colon there follows another word
// character.
bool has_drive_path(std::string_view s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (is_ascii_letter(s[i]) && s[i + 1] == ':' && s[i + 2] == '/' && (i == 0 || !is_word_char(s[i - 1])))
            return true;
    }
    return false;
}

bool has_variable_reference(std::string_view s) {
    // The search resumes one past the last "%", so a sign that opened nothing doesn't hide a later
    // pair: "50%%TEMP%" matches from its second "%".
    for (std::size_t open = s.find('%'); open != std::string_view::npos; open = s.find('%', open + 1)) {
        std::size_t i = open + 1;
        while (i < s.size() && (is_ascii_letter(s[i]) || s[i] == '_')) ++i;
        if (i > open + 1 && i < s.size() && s[i] == '%') return true;
    }
    return false;
}

std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    // A scalar above 0xFFFF takes a surrogate pair in UTF-16, hence two units.
    for (std::size_t i = 0; i < s.size();) units += text::next_scalar(s, i) > 0xFFFF ? 2 : 1;
    return units;
}

bool is_made_harmless(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string replace_hidden_characters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = text::next_scalar(s, i);
        // U+FFFD is one UTF-16 unit, like each character it replaces, so the replacement leaves
        // the length checked earlier as it was.
        text::append_utf8(out, is_made_harmless(c) ? 0xFFFD : c);
    }
    return out;
}

}  // namespace

std::optional<std::string> keep_short_name(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& s = value->get_ref<const std::string&>();
    const std::size_t units = utf16_units(s);
    if (units < 1 || units > kMaxUnits) return std::nullopt;
    if (s.find("://") != std::string::npos || s.find('\\') != std::string::npos) return std::nullopt;
    if (has_drive_path(s) || has_variable_reference(s)) return std::nullopt;
    return replace_hidden_characters(s);
}

}  // namespace tickreel::drawings
