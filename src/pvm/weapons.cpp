/*
 * Works out which weapon or spell made each of the player's attacks before a kill, and how many
 * ticks were lost between them. weapons_used drives the steps in a fixed order: fight_attacks
 * collects one attack per tick, entry_for groups them into the weapon list, note_rapid may lower
 * an entry's speed, and the gaps are measured last because they read the final speeds. Each attack
 * points into the weapon list by index, so that list must not be reordered once the entries are
 * set. Tick and time arithmetic saturates, so extreme input can't overflow.
 */
#include "pvm/weapons.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

#include "base/sat.h"
#include "base/text.h"
#include "game/tables.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

namespace {

// `spell` being set is what marks an attack as a cast. `entry` means nothing until weapons_used
// has run entry_for; it is an index rather than a pointer because the weapon list grows while
// entries are handed out.
struct Attack {
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    std::optional<std::int64_t> anim;
    std::optional<std::int64_t> weapon;
    std::optional<std::int64_t> spell;  // the cast's speed
    std::size_t entry = 0;              // into the weapon list
};

// The whole text must be the number: leftover characters, a leading space, a plus sign or a value
// out of range all give none.
std::optional<std::int64_t> parse_whole(std::string_view text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Reads lines of id, ticks and an optional third field, parted by tabs: "12\t5\tr" makes item 12 a
// 5-tick weapon with the rapid mark. Lines whose id or ticks isn't a whole number are skipped, and
// a repeated id takes the later line.
std::unordered_map<std::int64_t, WeaponSpeed> parse_weapon_speeds(std::string_view text) {
    std::unordered_map<std::int64_t, WeaponSpeed> table;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline must use up all the text; npos + 1 wraps to 0 and would
        // loop forever.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        std::array<std::string_view, 3> fields;
        std::size_t n = 0;
        for (std::size_t start = 0; n < fields.size();) {
            auto tab = line.find('\t', start);
            fields[n++] = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        auto id = parse_whole(fields[0]);
        auto ticks = n >= 2 ? parse_whole(fields[1]) : std::nullopt;
        if (!id || !ticks) continue;
        table[*id] = WeaponSpeed{*ticks, n == 3 && fields[2] == "r"};
    }
    return table;
}

// The first item in the weapon slot decides, even when it has no usable id. None therefore covers
// a missing state, an empty slot and an unreadable id alike.
std::optional<std::int64_t> worn_weapon(const EventIndex& index, std::int64_t tick, std::int64_t ts) {
    const Event* worn = state_at(index, "equipment", tick, ts);
    if (worn == nullptr || !worn->is_object()) return std::nullopt;
    auto items = worn->find("items");
    if (items == worn->end() || !items->is_array()) return std::nullopt;
    for (const auto& item : *items) {
        if (string_field(item, "slot") != "weapon") continue;
        return whole_field(item, "id");
    }
    return std::nullopt;
}

// Lower case because spell_speed compares with lower-case names. An unknown weapon matches none of
// the staffs named there, so its staff casts count as 5 ticks.
std::string weapon_name_lower(std::optional<std::int64_t> weapon) {
    auto name = weapon ? game::item_name(*weapon) : std::nullopt;
    return name ? text::lower_full(*name) : std::string();
}

std::vector<Attack> fight_attacks(const EventIndex& index, std::int64_t kill_ts, std::int64_t start_ts,
                                  std::int64_t start_tick, std::int64_t kill_tick) {
    std::vector<Attack> attacks;
    // The time range below is only a coarse cut; the tick test is the exact one. With a start at
    // tick 100, attacks from tick 95 up to and including the kill tick count.
    const std::int64_t lowest = sat_sub<std::int64_t>(start_tick, 5);
    for (const Event* e : events_between(index, "attack", sat_sub<std::int64_t>(start_ts, 4'200),
                                         sat_add<std::int64_t>(kill_ts, 2'000))) {
        auto tick = whole_field(*e, "tick");
        if (!tick || *tick < lowest || *tick > kill_tick) continue;
        attacks.push_back(Attack{*tick, storage::event_ts(*e), whole_field(*e, "anim")});
    }
    // Time and animation break ties so that the attack kept for a tick doesn't depend on the order
    // of the events. The erase below needs this order, since unique compares neighbours only and
    // keeps the first.
    std::sort(attacks.begin(), attacks.end(), [](const Attack& a, const Attack& b) {
        return std::tie(a.tick, a.ts, a.anim) < std::tie(b.tick, b.ts, b.anim);
    });
    attacks.erase(
        std::unique(attacks.begin(), attacks.end(), [](const Attack& a, const Attack& b) { return a.tick == b.tick; }),
        attacks.end());
    // The weapon has to be found first, as some casting animations have a speed that depends on
    // it.
    for (auto& a : attacks) {
        a.weapon = worn_weapon(index, a.tick, a.ts);
        a.spell = spell_speed(a.anim, weapon_name_lower(a.weapon));
    }
    return attacks;
}

std::optional<WeaponSpeed> listed_speed(std::optional<std::int64_t> weapon) {
    if (!weapon) return std::nullopt;
    const auto& table = weapon_speeds();
    auto it = table.find(*weapon);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Counts the attack in its matching entry or appends a new one. Casts match on speed too, so one
// staff casting at 5 and at 3 ticks gets two entries, while ordinary attacks with it make a third.
// Attacks with no known weapon share an entry without an id.
std::size_t entry_for(std::vector<WeaponUse>& weapons, const Attack& a) {
    const bool spell = a.spell.has_value();
    for (std::size_t i = 0; i < weapons.size(); ++i) {
        const auto& w = weapons[i];
        if (w.id == a.weapon && w.spells == spell && (!spell || w.speed == a.spell)) {
            ++weapons[i].attacks;
            return i;
        }
    }
    const auto listed = listed_speed(a.weapon);
    auto name = a.weapon ? game::item_name(*a.weapon) : std::nullopt;
    WeaponUse use;
    use.id = a.weapon;
    if (name) use.name = std::string(*name);
    if (listed) use.listed = listed->ticks;
    // A cast goes by its spell's speed whatever the table lists for the weapon; an ordinary attack
    // with an unlisted weapon leaves the speed unset, which later rules out the uptime figures.
    use.speed = spell ? a.spell : (listed ? std::optional(listed->ticks) : std::nullopt);
    use.attacks = 1;
    use.spells = spell;
    weapons.push_back(std::move(use));
    return weapons.size() - 1;
}

// A rapid-marked weapon seen attacking again exactly one tick sooner than listed.
void note_rapid(std::vector<WeaponUse>& weapons, const Attack& a, const Attack* next) {
    // Only two neighbouring ordinary attacks with the same known weapon show that weapon's own
    // pace; the last attack has no next one to compare.
    if (a.spell || next == nullptr || next->spell || !a.weapon || next->weapon != a.weapon) return;
    auto& w = weapons[a.entry];
    const auto listed = listed_speed(a.weapon);
    if (!listed || !listed->rapid) return;
    // With 5 ticks listed, attacks at ticks 100 and 104 are the proof. One such pair sets the
    // entry to 4 for all its attacks, earlier ones included.
    if (sat_sub(next->tick, a.tick) != listed->ticks - 1) return;
    w.speed = listed->ticks - 1;
    w.rapid = true;
}

// Holds references, so it must not outlive the attacks and the weapon list. `ticks_lost` sums the
// gaps in ticks, `lost` the same gaps in missed attacks.
struct GapContext {
    const std::vector<Attack>& attacks;
    const std::vector<WeaponUse>& weapons;
    std::int64_t ticks_lost = 0;
    double lost = 0.0;
    std::vector<UptimeGap> gaps;
};

// Never below 1, because note_gap divides by the result.
std::int64_t speed_of(const GapContext& c, const Attack& a) {
    const std::int64_t s = a.spell ? *a.spell : c.weapons[a.entry].speed.value_or(1);
    return std::max<std::int64_t>(s, 1);
}

}  // namespace

const std::unordered_map<std::int64_t, WeaponSpeed>& weapon_speeds() {
    static const auto table = parse_weapon_speeds(game::weapon_speeds_text());
    return table;
}

// None, for a missing or unlisted animation, makes the attack an ordinary one timed by its weapon.
// `weapon_name` must already be in lower case.
std::optional<std::int64_t> spell_speed(std::optional<std::int64_t> anim, std::string_view weapon_name) {
    if (!anim) return std::nullopt;
    const std::int64_t staff = weapon_name == "harmonised nightmare staff"  ? 4
                               : weapon_name.starts_with("twinflame staff") ? 6
                                                                            : 5;
    switch (*anim) {
        case 708:
        case 811:
        case 1978:
        case 1979:
        case 8532:
        case 8972:
        case 8977:
        case 9493:
        case 12394:
            return 5;
        case 9961:
        case 10501:
            return 4;
        case 12397:
            return 3;
        case 710:
        case 711:
        case 724:
        case 727:
        case 1161:
        case 1162:
        case 1166:
        case 1576:
        case 7855:
            return staff;
        // This animation doesn't settle the speed alone: with one of the two named staff kinds it
        // takes 4 ticks, otherwise the general staff speed. The search anywhere in the name also
        // accepts words before "sanguinesti staff".
        case 1167:
            return weapon_name.starts_with("trident of the") ||
                           weapon_name.find("sanguinesti staff") != std::string_view::npos
                       ? 4
                       : staff;
        default:
            return std::nullopt;
    }
}

double round_tenth(double x) { return std::round(x * 10.0) / 10.0; }

namespace {

// One uptime step: the ticks lost after attack `k` before `next_tick` (the kill's for the last attack,
// whose own speed and five more ticks are free).
void note_gap(GapContext& c, std::size_t k, std::int64_t next_tick, std::int64_t next_ts, std::int64_t speed,
              bool last) {
    const Attack& a = c.attacks[k];
    // An attack at tick 100 with speed 4 allows the next at 104, so one at 107 lost 3 ticks, or
    // 0.75 of an attack. As the last attack, with the kill at 110, it would lose 110 - 104 - 5 =
    // 1.
    std::int64_t d = sat_sub(next_tick, sat_add(a.tick, speed));
    if (last) d = sat_sub<std::int64_t>(d, 5);
    // An attack on time or early adds nothing, so early ones never make up for lost ticks
    // elsewhere.
    if (d <= 0) return;
    c.ticks_lost = sat_add(c.ticks_lost, d);
    c.lost += static_cast<double>(d) / static_cast<double>(speed);
    c.gaps.push_back(UptimeGap{a.weapon, a.tick, a.ts, next_tick, next_ts, d, speed, a.spell.has_value(), last});
}

}  // namespace

Uptime weapons_used(const EventIndex& index, std::int64_t kill_ts, std::int64_t start_ts, std::int64_t start_tick,
                    std::int64_t kill_tick) {
    auto attacks = fight_attacks(index, kill_ts, start_ts, start_tick, kill_tick);
    Uptime up;
    up.attacks = static_cast<std::int64_t>(attacks.size());
    // Attacks just before the start widen the span, and both ends count: a first attack at 98 and
    // a kill at 120 give 23 ticks.
    const std::int64_t first = attacks.empty() ? start_tick : std::min(attacks.front().tick, start_tick);
    up.ticks = sat_add<std::int64_t>(sat_sub(kill_tick, first), 1);
    for (auto& a : attacks) a.entry = entry_for(up.weapons, a);
    // Needs every entry assigned and must finish before the gaps are measured, since a rapid speed
    // found late in the fight also applies to earlier attacks.
    for (std::size_t i = 0; i < attacks.size(); ++i)
        note_rapid(up.weapons, attacks[i], i + 1 < attacks.size() ? &attacks[i + 1] : nullptr);
    const bool speeds_known = std::all_of(attacks.begin(), attacks.end(), [&](const Attack& a) {
        return a.spell || up.weapons[a.entry].speed.has_value();
    });
    // One unknown speed would falsify the totals, so the counts and weapons are returned without
    // possible, percent or gaps.
    if (attacks.size() < 2 || !speeds_known) return up;
    GapContext c{attacks, up.weapons};
    for (std::size_t k = 0; k + 1 < attacks.size(); ++k)
        note_gap(c, k, attacks[k + 1].tick, attacks[k + 1].ts, speed_of(c, attacks[k]), false);
    note_gap(c, attacks.size() - 1, kill_tick, kill_ts, speed_of(c, attacks.back()), true);
    const double n = static_cast<double>(attacks.size());
    up.by_weapon = true;
    // With 20 attacks and 2.5 lost, 22.5 were possible and the percentage is 88.9. It is taken
    // from the unrounded sum, so rounding happens once.
    up.possible = round_tenth(n + c.lost);
    up.percent = round_tenth(n / (n + c.lost) * 100.0);
    up.ticks_lost = c.ticks_lost;
    up.gaps = std::move(c.gaps);
    return up;
}

}  // namespace tickreel::pvm
