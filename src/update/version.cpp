/*
 * Splits version texts into parts and orders them part by part. All the public functions go
 * through parse, which gives nullopt for malformed text, and those that take two texts hand both
 * results to compare. A parsed version holds views into the caller's text, so it must not outlive
 * that text; here each one is dropped before its function returns. Nothing is kept between calls.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <string>
#include <tuple>
#include <vector>

namespace tickreel::update {

namespace {

// An empty list means that the part was absent: identifiers refuses empty text, so "1.0.0-" fails
// to parse instead of giving an empty list.
struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;
    std::vector<std::string_view> build;
};

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" passes but "01" doesn't, and a value too large for the type is refused rather than wrapped.
std::optional<unsigned long long> number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
std::optional<std::vector<std::string_view>> identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = text.find('.');
        // Without a dot, `dot` is npos and substr takes all that is left. A trailing dot, as in
        // "rc.", leaves an empty part for the next round, which is refused.
        const auto part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return std::nullopt;
        if (pre_release && is_digits(part) && !number(part)) return std::nullopt;
        out.push_back(part);
        if (dot == std::string_view::npos) return out;
        text = text.substr(dot + 1);
    }
}

std::optional<SemVer> parse(std::string_view text) {
    SemVer v;
    // The build goes first because it may hold dashes itself: "1.0.0+a-b" has a build "a-b" and no
    // pre-release. What is left is then cut at its first dash, so "1.0.0-rc-1" has the pre-release
    // "rc-1".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    const auto first = text.find('.');
    // A missing first dot is passed on as npos, since npos + 1 would wrap to 0 and search from the
    // start.
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = number(text.substr(0, first));
    auto minor = number(text.substr(first + 1, second - first - 1));
    auto patch = number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Numeric identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool na = is_digits(a), nb = is_digits(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// Identifier by identifier; a shorter list of equal identifiers is less.
std::strong_ordering compare_lists(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A pre-release is below the release itself.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Here both have a pre-release or neither does; two empty lists are equal and leave the
    // decision to the build.
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    // No build metadata is below any.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_lists(a.build, b.build);
}

}  // namespace

bool is_version(std::string_view text) { return parse(text).has_value(); }

Newer is_newer(std::string_view a, std::string_view b) {
    const auto va = parse(a), vb = parse(b);
    if (!va || !vb) return Newer::NotComparable;
    return compare(*va, *vb) > 0 ? Newer::Yes : Newer::No;
}

bool same_version(std::string_view a, std::string_view b) {
    const auto va = parse(a), vb = parse(b);
    // If only one text parses, they can't be the same bytes, so the fallback then gives false.
    if (va && vb) return compare(*va, *vb) == 0;
    return a == b;
}

}  // namespace tickreel::update
