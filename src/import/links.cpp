/*
 * Recognises tickreel: links among the program's arguments and in pasted text, and reduces an
 * accepted one to its bare share id. The pasted form first tries the deep form, and both strip
 * their prefix and end in parse_share_id, so one length and alphabet test decides every id.
 * Nothing is percent-decoded, and a query or a closing slash after the id makes the link fail.
 */
#include "import/links.h"

#include "base/text.h"

namespace tickreel::import {

namespace {

constexpr std::size_t kShareIdLength = 22;
// A whole deep link takes 35 bytes: 13 for the scheme, "://" and "c/", then 22 for the id.
constexpr std::size_t kMaxDeepLinkBytes = 64;
constexpr std::size_t kLoggedCharacters = 80;

bool is_id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Begins (after white space) with "tickreel:" in any ASCII letter case.
bool names_scheme(std::string_view argument) {
    const auto arg = text::trim(argument);
    const std::string prefix = std::string(kScheme) + ":";
    return arg.size() >= prefix.size() && text::iequals_ascii(arg.substr(0, prefix.size()), prefix);
}

}  // namespace

bool is_scheme_argument(const std::vector<std::string>& args) { return args.size() == 2 && names_scheme(args[1]); }

std::optional<std::string> ignored_link(const std::vector<std::string>& args) {
    if (is_scheme_argument(args)) return std::nullopt;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (names_scheme(args[i])) return clean_link_for_log(text::trim(args[i]));
    return std::nullopt;
}

std::optional<std::string> parse_share_id(std::string_view text) {
    if (text.size() != kShareIdLength) return std::nullopt;
    for (char c : text)
        if (!is_id_byte(c)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> parse_deep_link(std::string_view text) {
    if (text.size() > kMaxDeepLinkBytes) return std::nullopt;
    const auto separator = text.find("://");
    if (separator == std::string_view::npos || !text::iequals_ascii(text.substr(0, separator), kScheme))
        return std::nullopt;
    const auto rest = text.substr(separator + 3);
    if (!rest.starts_with("c/")) return std::nullopt;
    return parse_share_id(rest.substr(2));
}

std::optional<std::string> parse_pasted_link(std::string_view text, std::string_view origin) {
    const auto trimmed = text::trim(text);
    if (trimmed.size() > origin.size() + kMaxDeepLinkBytes) return std::nullopt;
    if (auto id = parse_deep_link(trimmed)) return id;
    // The origin must match letter for letter, unlike the scheme, and must come without a closing
    // slash, since the rest has to begin with "/c/".
    if (!trimmed.starts_with(origin)) return std::nullopt;
    const auto rest = trimmed.substr(origin.size());
    if (!rest.starts_with("/c/")) return std::nullopt;
    return parse_share_id(rest.substr(3));
}

std::string clean_link_for_log(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    // The cut counts decoded characters, not bytes, so it doesn't split a UTF-8 sequence;
    // next_scalar moves i forward.
    for (std::size_t taken = 0; i < text.size() && taken < kLoggedCharacters; ++taken) {
        const char32_t c = text::next_scalar(text, i);
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control) {
            out += '?';
        } else {
            text::append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace tickreel::import
