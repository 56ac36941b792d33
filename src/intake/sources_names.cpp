/*
 * Turns the names of screenshot files and their folders into game events, working on text alone.
 * The folder name goes through category_of, and the file name through screenshot_stem and then
 * name_part, which takes off the date stamp. The resulting category and trimmed name go to
 * screenshot_event, which picks the builder for that category. The functions share only constant
 * tables, so the order matters solely because each one expects the text the previous one leaves.
 */
#include "intake/sources_names.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"
#include "game/bosses.h"

namespace tickreel::sources {

namespace fs = std::filesystem;

namespace {

// The order must match the enumerators of Category, because category_of casts a position in this
// table straight to the enum: "Deaths" at index 2 becomes Category::Deaths.
constexpr std::array<std::string_view, 7> kCategoryFolders = {
    "Boss Kills", "Chest Loot", "Deaths", "Pets", "Collection Log", "Valuable Drops", "Untradeable Drops"};
constexpr std::size_t kStampLength = 19;  // YYYY-MM-DD_HH-MM-SS

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Name(123)" splits into "Name" and 123; a count that overflows is none, and a name without a count
// in parentheses keeps all its text.
std::pair<std::string_view, std::optional<std::int64_t>> name_and_count(std::string_view text) {
    // The last parenthesis is the one that counts, so earlier ones stay part of the name. For
    // "Abc(123)" open is 3 and the size is 8, so the digits are the 3 characters from position 4.
    // With "Abc()" there are no digits and the whole text is kept.
    const auto open = text.rfind('(');
    if (!text.ends_with(')') || open == std::string_view::npos) return {text, std::nullopt};
    const auto digits = text.substr(open + 1, text.size() - open - 2);
    if (!all_digits(digits)) return {text, std::nullopt};
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    std::optional<std::int64_t> kc;
    if (error == std::errc{} && end == digits.data() + digits.size()) kc = count;
    return {text.substr(0, open), kc};
}

nlohmann::json slug_or_null(std::optional<std::string_view> slug) {
    return slug ? nlohmann::json(std::string(*slug)) : nlohmann::json(nullptr);
}

std::optional<nlohmann::json> kill_or_chest(Category category, std::string_view name_part) {
    const auto [name, kc] = name_and_count(name_part);
    // A name part such as "(12)" is all count and leaves no name, so it makes no event.
    if (name.empty()) return std::nullopt;
    const auto slug = game::boss_slug(name);
    nlohmann::json e = nlohmann::json::object();
    e["kc"] = kc ? nlohmann::json(*kc) : nlohmann::json(nullptr);
    // A raid found among the boss kills is written as a chest event, like everything from the
    // chest folder. The two forms differ for an unknown boss: boss_kc carries a null "icon", chest
    // leaves the key out.
    if (category == Category::BossKills && !(slug && game::is_raid_slug(*slug))) {
        e["type"] = "boss_kc";
        e["boss"] = std::string(name);
        e["icon"] = slug_or_null(slug);
        return e;
    }
    e["type"] = "chest";
    e["name"] = std::string(name);
    if (slug) e["icon"] = std::string(*slug);
    return e;
}

struct HighlightLabel {
    Category category;
    std::string_view label;
    std::string_view prefix;
};

constexpr std::array<HighlightLabel, 4> kHighlights{{
    {Category::Pets, "Pet", ""},
    {Category::CollectionLog, "Collection log", "Collection log"},
    {Category::ValuableDrops, "Valuable drop", "Valuable drop"},
    {Category::UntradeableDrops, "Untradeable drop", "Untradeable drop"},
}};

// "Collection log (Abyssal whip)" gives "Abyssal whip"; a name that is only the label gives the label.
std::string highlight_title(const HighlightLabel& kind, std::string_view name) {
    std::string_view rest = name;
    if (rest.starts_with(kind.prefix)) rest.remove_prefix(kind.prefix.size());
    rest = text::trim(rest);
    // The size test comes first because front() and back() need a text that isn't empty.
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')')
        rest = text::trim(rest.substr(1, rest.size() - 2));
    return std::string(rest.empty() ? kind.label : rest);
}

std::optional<nlohmann::json> highlight(Category category, std::string_view name) {
    for (const auto& kind : kHighlights) {
        if (kind.category != category) continue;
        return nlohmann::json{{"type", "highlight"}, {"category", kind.label}, {"title", highlight_title(kind, name)}};
    }
    return std::nullopt;
}

}  // namespace

std::span<const std::string_view> category_folders() { return kCategoryFolders; }

std::optional<Category> category_of(std::string_view folder_name) {
    const auto at = std::find(kCategoryFolders.begin(), kCategoryFolders.end(), folder_name);
    if (at == kCategoryFolders.end()) return std::nullopt;
    return static_cast<Category>(at - kCategoryFolders.begin());
}

std::optional<std::string_view> screenshot_stem(std::string_view file_name) {
    constexpr std::string_view kExtension = ".png";
    if (!file_name.ends_with(kExtension)) return std::nullopt;
    std::string_view stem = file_name.substr(0, file_name.size() - kExtension.size());
    const auto open = stem.rfind('(');
    // The counter goes only when a date stamp stands right before it. "Abc(57)
    // 2024-10-27_01-30-00(1)" loses "(1)", while "Abc(57)" keeps "(57)", which name_and_count
    // later reads as the kill count.
    if (stem.ends_with(')') && open != std::string_view::npos &&
        all_digits(stem.substr(open + 1, stem.size() - open - 2)) && date_stamp_at_end(stem.substr(0, open)))
        stem = stem.substr(0, open);
    return stem;
}

std::optional<LocalDateTime> date_stamp_at_end(std::string_view stem) {
    // Without this the unsigned subtraction below would wrap round and substr would throw.
    if (stem.size() < kStampLength) return std::nullopt;
    return read_date_stamp(stem.substr(stem.size() - kStampLength));
}

std::string_view name_part(std::string_view stem) {
    // A stamp of the right shape that names no real date, such as month 13, is not removed and
    // stays in the name.
    if (date_stamp_at_end(stem)) stem.remove_suffix(kStampLength);
    return text::trim(stem);
}

bool is_log_file(const fs::path& path) { return text::iequals_ascii(path.extension().string(), ".log"); }

std::string source_id(const fs::path& runelite, const fs::path& file) {
    fs::path relative = file.lexically_relative(runelite);
    // An empty result means no relative path could be formed, and it has to be tested before
    // begin() is dereferenced. A leading ".." means the file lies outside the folder.
    if (relative.empty() || *relative.begin() == "..") relative = file.filename();
    std::string id = text::lossy_utf8(relative.generic_string());
    // On POSIX a backslash is an ordinary character that generic_string leaves alone.
    std::replace(id.begin(), id.end(), '\\', '/');
    return id;
}

std::optional<nlohmann::json> screenshot_event(Category category, std::string_view name) {
    switch (category) {
        case Category::Deaths:
            // The comparison is exact, so the name must come already trimmed, and other names in
            // this folder make no event.
            if (name == "Death" || name == "Doom Death") return nlohmann::json{{"type", "player_death"}};
            return std::nullopt;
        case Category::BossKills:
        case Category::ChestLoot:
            return kill_or_chest(category, name);
        default:
            return highlight(category, name);
    }
}

}  // namespace tickreel::sources
