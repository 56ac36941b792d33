#include "server/boss_icons.h"

#include <algorithm>
#include <map>
#include <string>

#include "game/bosses.h"
#include "game/embedded_data.h"
#include "server/answer.h"

namespace tickreel::server {

namespace {

constexpr std::size_t kLongestSlug = 64;
constexpr std::string_view kExtension = ".png";

int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string from_base64(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int digit = base64_digit(c);
        if (digit < 0) break;
        bits = (bits << 6) | static_cast<unsigned>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Slug → picture, decoded once from the embedded table.
const std::map<std::string, std::string, std::less<>>& pictures() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> out;
        std::string_view rest = embedded::boss_icons_tsv();
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const auto tab = line.find('\t');
            if (tab != std::string_view::npos) out.emplace(line.substr(0, tab), from_base64(line.substr(tab + 1)));
        }
        return out;
    }();
    return table;
}

bool is_slug(std::string_view slug) {
    return !slug.empty() && slug.size() <= kLongestSlug && std::all_of(slug.begin(), slug.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::optional<std::string_view> boss_icon_png(std::string_view file) {
    if (!file.ends_with(kExtension)) return std::nullopt;
    const std::string_view slug = file.substr(0, file.size() - kExtension.size());
    if (!is_slug(slug)) return std::nullopt;
    for (const auto& row : game::boss_table()) {
        if (row.slug != slug) continue;
        auto picture = pictures().find(slug);
        if (picture == pictures().end()) return std::nullopt;
        return std::string_view(picture->second);
    }
    return std::nullopt;
}

void add_boss_icon_route(RouteTable& table) {
    table.get("/icons/boss/{file}", [](const Call& call, httplib::Response& response) {
        auto png = boss_icon_png(call.param("file"));
        if (!png) return answer_empty(response, 404);
        response.status = 200;
        response.set_header("Cache-Control", "max-age=86400");
        response.set_content(std::string(*png), "image/png");
    });
}

}  // namespace tickreel::server
