#include "update/version.h"

#include <charconv>
#include <optional>
#include <string>

namespace tickreel::update {

namespace {

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::string pre;
    bool operator==(const SemVer&) const = default;
};

std::optional<unsigned long long> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<SemVer> parse(std::string_view text) {
    text = text.substr(0, text.find('+'));
    SemVer v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto first = text.find('.');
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

}  // namespace

bool same_version(std::string_view a, std::string_view b) {
    auto va = parse(a), vb = parse(b);
    if (va && vb) return *va == *vb;
    return a == b;
}

}  // namespace tickreel::update
