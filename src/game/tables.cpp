/*
 * Reads the TAB-separated tables by two routes that share next_line for cutting rows and parse_i64
 * for ids. NPC and item names go through parse_id_name_table into a sorted list, built on the
 * first lookup and then searched by halving. Areas, prayers and attack animations go through
 * scan_small_table, where a callback shapes the rest of the matching row. Names are views into the
 * table text and not copies, so that text has to outlive each list and result.
 */
#include "game/tables.h"

#include <algorithm>
#include <limits>

#include "game/embedded_data.h"

namespace tickreel::game {
namespace {

// The line at `pos` without its line feed and a carriage return before it; `pos` moves past it.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) {
        return std::nullopt;
    }
    std::size_t end = text.find('\n', pos);
    // A last line without a line feed still counts: `next` becomes the text's size, so the call
    // after it gives nothing. A text that ends in a line feed yields no extra empty line.
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
        end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = next;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// One optional sign, then digits to the very end. An empty text, a lone sign or a stray blank
// gives nothing, so the callers pass over such a row.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Accumulate towards the sign so that the most negative value reads too.
        const std::int64_t digit = c - '0';
        // For "-12" `v` goes 0, -1, -12. A step that leaves the 64-bit range refuses the whole
        // text instead of wrapping.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, negative ? -digit : digit, &v)) {
            return std::nullopt;
        }
    }
    return v;
}

// An optional "+" (never a "-"), then digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // Refused up front because parse_i64 reads "-0" as 0 and "-5" as -5, and neither is above the
    // maximum tested below.
    if (s.starts_with('-')) {
        return std::nullopt;
    }
    const auto v = parse_i64(s);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*v);
}

// The text up to the first TAB, or all of it when there is none.
std::string_view field_until_tab(std::string_view s) { return s.substr(0, std::min(s.find('\t'), s.size())); }

// The text after the first TAB of the first row whose id is `id`, scanning from the top each time.
// A row for which `accept` gives nothing is passed over and the scan goes on.
template <typename T, typename Accept>
std::optional<T> scan_small_table(std::string_view text, std::int64_t id, Accept accept) {
    std::size_t pos = 0;
    while (auto line = next_line(text, pos)) {
        const std::size_t tab = line->find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        const auto row_id = parse_i64(line->substr(0, tab));
        if (!row_id || *row_id != id) {
            continue;
        }
        if (std::optional<T> hit = accept(line->substr(tab + 1))) {
            return hit;
        }
    }
    return std::nullopt;
}

}  // namespace

// next_line moves `pos` before the row is judged, so a skipped row isn't met again and repeated
// calls come to an end.
std::optional<IdName> next_id_name_entry(std::string_view text, std::size_t& pos) {
    while (auto line = next_line(text, pos)) {
        const std::size_t tab = line->find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        if (auto id = parse_u32(line->substr(0, tab))) {
            return IdName{*id, line->substr(tab + 1)};
        }
    }
    return std::nullopt;
}

IdList parse_id_name_table(std::string_view text) {
    IdList list;
    std::size_t pos = 0;
    while (auto entry = next_id_name_entry(text, pos)) {
        list.push_back(*entry);
    }
    const auto by_id = [](const IdName& a, const IdName& b) { return a.id < b.id; };
    // A table already in id order skips the sort, and rows of equal id then stay in the order of
    // the text.
    if (!std::is_sorted(list.begin(), list.end(), by_id)) {
        std::sort(list.begin(), list.end(), by_id);
    }
    return list;
}

std::optional<std::string_view> find_by_id(const IdList& list, std::uint32_t id) {
    if (list.empty()) {
        return std::nullopt;
    }
    // The range from `base` for `size` entries keeps the last id not above the wanted one. With
    // ids 2, 5, 5, 9 and a search for 5, `mid` 2 holds 5 and `base` moves there, then `mid` 3
    // holds 9 and `base` stays: the second 5 wins.
    std::size_t base = 0;
    std::size_t size = list.size();
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (list[mid].id <= id) {
            base = mid;
        }
        size -= half;
    }
    // The loop only narrows and never tests for a match. An id that falls between two entries, or
    // lies below the first, is found out here.
    if (list[base].id != id) {
        return std::nullopt;
    }
    return list[base].name;
}

const IdList& build_npc_names() {
    static const IdList list = parse_id_name_table(embedded::npc_names_tsv());
    return list;
}

const IdList& build_item_names() {
    static const IdList list = parse_id_name_table(embedded::item_names_tsv());
    return list;
}

std::optional<std::string_view> npc_name(std::uint32_t id) { return find_by_id(build_npc_names(), id); }

std::optional<std::string_view> item_name(std::int64_t id) {
    // Tested before the cast, which would turn -1 into 4294967295 and 4294967296 into 0 and so
    // look up another item.
    if (id < 0 || id > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return find_by_id(build_item_names(), static_cast<std::uint32_t>(id));
}

std::optional<Area> boss_region(std::int64_t region_id) {
    return scan_small_table<Area>(embedded::areas_tsv(), region_id, [](std::string_view rest) -> std::optional<Area> {
        const std::size_t tab = rest.find('\t');
        // A row without a TAB between name and kind is refused, and scan_small_table goes on to
        // the next row of the same id.
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        return Area{rest.substr(0, tab), field_until_tab(rest.substr(tab + 1))};
    });
}

std::optional<std::string_view> prayer_name(std::int64_t id) {
    return scan_small_table<std::string_view>(embedded::prayers_tsv(), id,
                                              [](std::string_view rest) { return std::optional(rest); });
}

std::optional<std::string_view> anim_style(std::optional<std::int64_t> anim_id) {
    if (!anim_id) {
        return std::nullopt;
    }
    // The style ends at the next TAB, so further columns stay out of it; prayer_name, by contrast,
    // returns the whole rest of the row.
    return scan_small_table<std::string_view>(embedded::npc_attack_anims_tsv(), *anim_id, [](std::string_view rest) {
        return std::optional(field_until_tab(rest));
    });
}

std::string_view weapon_speeds_text() { return embedded::weapon_speeds_tsv(); }

}  // namespace tickreel::game
