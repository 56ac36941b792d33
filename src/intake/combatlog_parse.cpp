/*
 * Turns the text of one log line into a CombatLine. parse_line cuts the line at its first tab into
 * a header, with tick and time, and a body; parse_body then splits the body at its tabs and picks
 * a parser by the number of fields. A line that fails gives nothing, which the reader counts as
 * not understood, while a line of no use here becomes Other and passes quietly. Which of the two a
 * bad value leads to differs from parser to parser, so a new line kind has to choose.
 */
#include "intake/combatlog_parse.h"

#include <array>
#include <charconv>

#include "base/text.h"
#include "base/time.h"

namespace tickreel::combatlog {

namespace {

constexpr std::string_view kAttackMarker = " attack animation ";

// Drops each stretch from an opening angle bracket to the next closing one. An opening bracket
// that is never closed stays in the text with all that follows it.
std::string strip_tags(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    std::size_t pos = 0;
    for (;;) {
        auto open = body.find('<', pos);
        if (open == std::string_view::npos) break;
        auto close = body.find('>', open + 1);
        if (close == std::string_view::npos) break;
        out.append(body.substr(pos, open - pos));
        pos = close + 1;
    }
    out.append(body.substr(pos));
    return out;
}

// Gives at least one field and keeps empty ones, so parse_body can read fields[0] unchecked and
// the field count stays true to the tabs.
std::vector<std::string_view> split_tabs(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        auto tab = text.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, tab - start));
        start = tab + 1;
    }
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_hitsplat_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// parse_body has already found the marker, so its position is valid here. The animation id must
// parse, but an unreadable third field only leaves extra empty.
std::optional<CombatLineKind> parse_attack_animation(const std::vector<std::string_view>& fields) {
    auto f1 = fields[0];
    auto at = f1.find(kAttackMarker);
    auto animation = parse_integer(f1.substr(at + kAttackMarker.size()));
    if (!animation) return std::nullopt;
    AttackAnimation a{std::string(f1.substr(0, at)), *animation, std::nullopt, std::nullopt};
    if (fields.size() >= 2) a.target = std::string(fields[1]);
    if (fields.size() >= 3) a.extra = parse_integer(text::trim(fields[2]));
    return a;
}

// The first match wins, so the tests for a fixed start come before those that look inside the line
// or at its end.
std::optional<CombatLineKind> parse_one_field(std::string_view f1) {
    constexpr std::string_view kLoggedIn = "Logged in player is ";
    constexpr std::string_view kRegion = "Player region ";
    constexpr std::string_view kTarget = " changes target to ";
    constexpr std::string_view kDies = " dies";
    constexpr std::string_view kFightStart = " FIGHT_START";
    if (f1.starts_with(kLoggedIn)) return LoggedIn{std::string(f1.substr(kLoggedIn.size()))};
    if (f1.starts_with(kRegion)) {
        auto region = parse_integer(text::trim(f1.substr(kRegion.size())));
        if (!region) return std::nullopt;
        return PlayerRegion{*region};
    }
    if (auto at = f1.find(kTarget); at != std::string_view::npos)
        return TargetChange{std::string(f1.substr(0, at)), std::string(f1.substr(at + kTarget.size()))};
    if (f1.ends_with(kDies)) return Dies{std::string(f1.substr(0, f1.size() - kDies.size()))};
    if (f1.ends_with(kFightStart)) {
        auto key = f1.substr(0, f1.size() - kFightStart.size());
        if (is_npc_key(key)) return FightStart{std::string(key)};
    }
    return Other{};
}

std::optional<CombatLineKind> parse_three_fields(std::string_view f1, std::string_view f2, std::string_view f3) {
    if (f2 == "BASE_STATS" || f2 == "BOOSTED_STATS") {
        auto values = parse_number_list(f3);
        // Fewer than seven values reject the line, so users of Stats can index the first seven.
        if (!values || values->size() < 7) return std::nullopt;
        return Stats{std::string(f1), std::move(*values), f2 == "BASE_STATS"};
    }
    if (f3 == "null") {
        // Must come before the list parsers, which would reject null and make the line count as
        // not understood.
        if (f2 == "PRAYERS" || f2 == "EQUIPMENT" || f2 == "NPC_CHANGED") return Other{};
        if (f2 == "INVENTORY" || f2 == "SPECIAL_ATTACK") return std::nullopt;
    }
    if (f2 == "PRAYERS" || f2 == "EQUIPMENT") {
        auto ids = parse_number_list(f3);
        if (!ids) return std::nullopt;
        if (f2 == "PRAYERS") return Prayers{std::string(f1), std::move(*ids)};
        return Equipment{std::string(f1), std::move(*ids)};
    }
    if (f2 == "INVENTORY") {
        auto items = parse_item_list(f3);
        if (!items) return std::nullopt;
        return Inventory{std::string(f1), std::move(*items)};
    }
    if (f2 == "NPC_CHANGED") {
        if (is_npc_key(f1) && is_npc_key(f3)) return NpcChanged{std::string(f1), std::string(f3)};
        return Other{};
    }
    if (f2 == "SPECIAL_ATTACK") {
        auto value = parse_integer(text::trim(f3));
        if (!value) return std::nullopt;
        return SpecialAttack{std::string(f1), *value};
    }
    return Other{};
}

std::optional<CombatLineKind> parse_hitsplat(const std::vector<std::string_view>& f) {
    // Four or five fields alone don't prove a hitsplat, so a line that doesn't fit, even in its
    // amount, becomes Other instead of an error. A fifth field is ignored.
    if (!is_hitsplat_word(f[1]) || f[2].starts_with("(")) return Other{};
    auto amount = parse_integer(f[3]);
    if (!amount) return Other{};
    return Hitsplat{std::string(f[0]), std::string(f[1]), std::string(f[2]), *amount};
}

std::optional<CombatLineKind> parse_body(std::string_view cleaned) {
    auto fields = split_tabs(cleaned);
    // Tested before the field count, because an attack line may have one, two, three or more
    // fields.
    if (fields[0].find(kAttackMarker) != std::string_view::npos) return parse_attack_animation(fields);
    switch (fields.size()) {
        case 1:
            return parse_one_field(fields[0]);
        case 2:
            return fields[1] == "DESPAWNED" ? CombatLineKind{Despawned{std::string(fields[0])}} : Other{};
        case 3:
            return parse_three_fields(fields[0], fields[1], fields[2]);
        case 4:
        case 5:
            return parse_hitsplat(fields);
        default:
            return Other{};
    }
}

// Fixed-width digits at `s[pos..pos+width)`.
std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t width) {
    // Unlike parse_integer this takes no sign, so +1 can't pass as a two-digit month.
    if (pos + width > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

bool valid_date(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1) return false;
    return static_cast<unsigned>(day) <= time::days_in_month(year, month);
}

}  // namespace

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (!all_digits(digits)) return std::nullopt;
    // from_chars takes a leading '-' but not a '+'.
    std::string_view number = negative ? text : digits;
    std::int64_t value = 0;
    // The minus is passed along with the digits so that the smallest 64-bit value, which has no
    // positive twin, still parses. A number too large sets ec and gives nothing.
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_time_stamp(std::string_view s) {
    // MM-DD-YYYY HH:MM:SS Z+HHMM
    if (s.size() != 26 || s[2] != '-' || s[5] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' || s[19] != ' ' ||
        s[20] != 'Z' || (s[21] != '+' && s[21] != '-'))
        return std::nullopt;
    auto month = digits_at(s, 0, 2), day = digits_at(s, 3, 2), year = digits_at(s, 6, 4);
    auto hour = digits_at(s, 11, 2), minute = digits_at(s, 14, 2), second = digits_at(s, 17, 2);
    auto off_h = digits_at(s, 22, 2), off_m = digits_at(s, 24, 2);
    if (!month || !day || !year || !hour || !minute || !second || !off_h || !off_m) return std::nullopt;
    if (!valid_date(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59 || *off_m > 59)
        return std::nullopt;
    std::int64_t offset_secs = (*off_h * 3600 + *off_m * 60) * (s[21] == '-' ? -1 : 1);
    if (offset_secs >= 86400 || offset_secs <= -86400) return std::nullopt;
    std::int64_t days = time::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset is taken away to reach UTC: 12:00:00 Z+0200 is 10:00:00 UTC.
    std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_secs;
    return secs * 1000;
}

std::optional<CombatLine> parse_line(std::string_view line) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    auto header = line.substr(0, tab);
    // The tick ends at the first blank; the time stamp after it has a blank of its own.
    auto blank = header.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto time = parse_time_stamp(header.substr(blank + 1));
    auto tick = parse_integer(header.substr(0, blank));
    // In the header only a bad tick rejects the line. A bad time stamp leaves time empty, and the
    // reader then falls back on its own clock.
    if (!tick) return std::nullopt;
    // The stripped text is a temporary that lasts until this statement ends, so the parsers copy
    // what they keep into strings instead of views.
    auto kind = parse_body(strip_tags(line.substr(tab + 1)));
    if (!kind) return std::nullopt;
    return CombatLine{*tick, time, std::move(*kind)};
}

// The items are views into text, which must outlive them. [] gives an empty list, not a failure,
// and [1,,2] gives an empty middle item, which the number and item parsers reject.
std::optional<std::vector<std::string_view>> parse_list(std::string_view text) {
    text = text::trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    auto inner = text::trim(text.substr(1, text.size() - 2));
    std::vector<std::string_view> items;
    if (inner.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        auto comma = inner.find(',', start);
        items.push_back(text::trim(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start)));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

std::optional<std::vector<std::int64_t>> parse_number_list(std::string_view text) {
    auto items = parse_list(text);
    if (!items) return std::nullopt;
    std::vector<std::int64_t> values;
    values.reserve(items->size());
    for (auto item : *items) {
        auto value = parse_integer(item);
        // One bad value rejects the whole list, so a caller never gets a partial one.
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::optional<std::vector<InventoryItem>> parse_item_list(std::string_view text) {
    auto items = parse_list(text);
    if (!items) return std::nullopt;
    std::vector<InventoryItem> out;
    out.reserve(items->size());
    for (auto item : *items) {
        auto colon = item.find(':');
        // Without a colon, substr(0, npos) takes the whole item and the quantity stays 1: 12:5 is
        // five of item 12, and plain 12 is one.
        auto id = parse_integer(item.substr(0, colon));
        std::optional<std::int64_t> quantity = 1;
        if (colon != std::string_view::npos) quantity = parse_integer(item.substr(colon + 1));
        if (!id || !quantity) return std::nullopt;
        out.push_back({*id, *quantity});
    }
    return out;
}

// Needs digits on both sides of the first dash: 12-3 passes, while 12-, -3 and 1-2-3 fail.
bool is_npc_key(std::string_view text) {
    auto dash = text.find('-');
    if (dash == std::string_view::npos) return false;
    return all_digits(text.substr(0, dash)) && all_digits(text.substr(dash + 1));
}

}  // namespace tickreel::combatlog
