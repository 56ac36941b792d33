/*
 * Serves boss pictures out of data built into the program. The route passes the file name to the
 * lookup, which checks its form, then wants the slug both in the boss table and among the
 * pictures; a miss at any step becomes an empty 404. The pictures are decoded by the first lookup
 * that gets that far.
 */
#include "server/boss_icons.h"

#include <algorithm>
#include <map>
#include <string>

#include "base/base64.h"
#include "game/bosses.h"
#include "game/embedded_data.h"
#include "server/answer.h"

namespace tickreel::server {

namespace {

constexpr std::size_t kLongestSlug = 64;
constexpr std::string_view kExtension = ".png";

// Slug → picture, decoded once from the embedded table.
const std::map<std::string, std::string, std::less<>>& pictures() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> out;
        std::string_view rest = embedded::boss_icons_tsv();
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // The last line may lack its newline: npos + 1 would wrap to 0 and the loop would
            // never end.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const auto tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            // A row that doesn't decode is skipped; of two with the same slug the first stays, as
            // emplace doesn't overwrite.
            if (auto png = from_base64(line.substr(tab + 1))) out.emplace(line.substr(0, tab), std::move(*png));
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
    // ".png" alone leaves an empty slug, which is_slug refuses.
    const std::string_view slug = file.substr(0, file.size() - kExtension.size());
    if (!is_slug(slug)) return std::nullopt;
    for (const auto& row : game::boss_table()) {
        if (row.slug != slug) continue;
        auto picture = pictures().find(slug);
        if (picture == pictures().end()) return std::nullopt;
        // The view outlives this call because it points into the static map, which is const once
        // built.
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
