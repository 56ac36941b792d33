/*
 * Checks the panels' part of a share's replay data and builds the program's own records from it.
 * Loosely read values go in; each field is range-checked or matched against a word list, and a
 * record is built only when its required fields hold. An outcome has three levels: an error
 * refuses the whole block, an empty optional drops one record, and a value keeps it. The shared
 * CheckContext goes through nearly all checks and gathers the number of dropped entries.
 * check_panels runs the panels in a fixed order, and the first error ends the work.
 */
#include "import/panels.h"

#include <algorithm>

#include "history/split_record.h"
#include "replaydata/filters.h"
#include "replaydata/ranges.h"

namespace tickreel::import {

namespace {

namespace rd = replaydata;

constexpr double history_earliest_ms = -632'448'000'000;
constexpr double longest_secs = 604'800;
constexpr std::int64_t largest_hp = 10'000;
constexpr std::int64_t largest_id = 999'999;

// The lists below hold the accepted words. Some results are later compared with literals such as
// "attack", "close" or "combatlogger", so a word changed here must be changed there too.
constexpr std::string_view attack_bases[] = {"hit", "window"};
constexpr std::string_view gap_causes[] = {"attacks", "speed"};
// moment() handles "hit" and "close" by name and takes what is left as a gap, so a fourth word
// added here would be read as a gap.
constexpr std::string_view moment_kinds[] = {"hit", "close", "gap"};
constexpr std::string_view attacker_bases[] = {"attack", "targeting"};
constexpr std::string_view split_methods[] = {"regions", "kills"};
constexpr std::string_view total_froms[] = {"game", "entered"};
constexpr std::string_view room_kinds[] = {"boss", "puzzle", "hub", "segment"};
constexpr std::string_view room_froms[] = {"start", "entered", "raid", "kill"};
constexpr std::string_view room_tos[] = {"kill", "left", "end"};
constexpr std::string_view uptime_bases[] = {"weapon", "count"};
constexpr std::string_view death_bases[] = {"combatlogger", "nearest"};
constexpr std::string_view over_time_kinds[] = {"Venom", "Poison", "Bleed", "Burn", "Doom"};

// A record check's outcome: refused, failed (none), or the record.
template <typename T>
using Outcome = Checked<std::optional<T>>;

// These short checks give none for a value outside their range. Whether that drops the record or
// only leaves a field empty is up to the caller: fields tested before the record is built are
// required, those checked inside its initialiser are optional.
std::optional<std::int64_t> tick_of(const Loose& v) { return whole_in(v, 0, largest_tick); }
std::optional<std::int64_t> count_of(const Loose& v) { return whole_in(v, 0, largest_count); }
std::optional<std::int64_t> hp_of(const Loose& v) { return whole_in(v, 0, largest_hp); }
std::optional<double> secs_of(const Loose& v) { return number_in(v, 0, longest_secs); }
// A difference can go either way, so its range reaches as far below zero as above it.
std::optional<double> diff_of(const Loose& v) { return number_in(v, -longest_secs, longest_secs); }
// Has the upper bound of count_of but keeps fractions, for rates and computed amounts.
std::optional<double> figure_of(const Loose& v) { return number_in(v, 0, largest_count); }
std::optional<std::string> name_of(const Loose& v) { return clean_text(v, 100, false); }
std::optional<std::string> style_of(const Loose& v) { return word_in(v, rd::attack_styles); }
std::optional<std::string> overhead_of(const Loose& v) { return word_in(v, rd::overhead_prayers); }
std::optional<std::string> verdict_of(const Loose& v) { return word_in(v, rd::prayer_verdicts); }
// Bests come from the player's history and may lie outside the clip, so they get this wider range
// instead of time_in.
std::optional<std::int64_t> history_time_of(const Loose& v, const CheckContext& c) {
    return time_between(v, history_earliest_ms, c.latest_ms);
}

// A list checked entry by entry: refused over its cap, none when it isn't a list, each entry that fails
// dropped and counted.
template <typename Out, typename In, typename Check>
Outcome<std::vector<Out>> checked_list(const Lenient<std::vector<In>>& list, std::string_view name, std::size_t cap,
                                       CheckContext& context, Check&& check) {
    // A missing list isn't an error at this level. The caller decides whether its record can stand
    // without it.
    if (!list.has_value()) return std::nullopt;
    // The cap is tested on the entries as they came, before any is dropped: 21 entries against a
    // cap of 20 refuse the block even if most of them would have failed.
    if (list.value.size() > cap) return std::unexpected(too_many(name, list.value.size(), cap));
    std::vector<Out> out;
    out.reserve(list.value.size());
    for (const auto& entry : list.value) {
        // An error from one entry leaves at once and the list built so far is lost. An empty
        // result only skips the entry: of five entries with two failing, three are kept in their
        // order and dropped grows by two.
        Outcome<Out> kept = check(entry, context);
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (*kept) {
            out.push_back(std::move(**kept));
        } else {
            ++context.dropped;
        }
    }
    return out;
}

// Adapts a check that takes only the value and gives a plain optional, such as name_of. Such a
// check can drop an entry but not refuse, so the cap is the only source of an error here.
template <typename Out, typename In, typename Keep>
Outcome<std::vector<Out>> loose_list(const Lenient<std::vector<In>>& list, std::string_view name, std::size_t cap,
                                     CheckContext& context, Keep&& keep) {
    return checked_list<Out>(list, name, cap, context,
                             [&](const In& v, CheckContext&) -> Outcome<Out> { return keep(v); });
}

// The sort is stable: entries with equal keys keep the order they had in the document.
template <typename T>
void sort_by(std::vector<T>& list, auto key) {
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

Outcome<rd::AttackRow> npc_attack(const Lenient<AttackRow>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    auto ts = time_in(in.ts, c);
    auto tick = tick_of(in.tick);
    auto name = name_of(in.name);
    // Time, tick and name make an attack row; without one of them it is dropped. The other fields
    // may each be empty without harm to the row.
    if (!ts || !tick || !name) return std::nullopt;
    return rd::AttackRow{*ts,
                         *tick,
                         std::move(*name),
                         style_of(in.style),
                         overhead_of(in.prayer),
                         verdict_of(in.verdict),
                         word_in(in.basis, attack_bases),
                         tick_of(in.hit_tick),
                         time_in(in.hit_ts, c),
                         count_of(in.damage),
                         false};
}

Outcome<rd::PrayerBand> prayer_band(const Lenient<PrayerBand>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    auto from = time_in(entry.value.from, c);
    auto to = time_in(entry.value.to, c);
    auto style = style_of(entry.value.style);
    // A band may begin and end at the same time, but one that ends before it begins is dropped.
    if (!from || !to || *to < *from || !style) return std::nullopt;
    return rd::PrayerBand{*from, *to, std::move(*style)};
}

// Both lists are checked before either is tested for presence, so too many prayer bands refuse the
// block even when the attacks aren't a list. An empty list is fine, but a missing one fails the
// whole panel.
Outcome<rd::AttackList> attack_panel(const AttackList& in, CheckContext& c) {
    auto attacks = checked_list<rd::AttackRow>(in.attacks, "boss attacks", 20'000, c, npc_attack);
    if (!attacks) return std::unexpected(std::move(attacks.error()));
    auto bands = checked_list<rd::PrayerBand>(in.prayers, "prayer bands", 20'000, c, prayer_band);
    if (!bands) return std::unexpected(std::move(bands.error()));
    if (!*attacks || !*bands) return std::nullopt;
    // The document may list the entries in any order; the panel gets them by time.
    sort_by(**attacks, [](const auto& a) { return a.ts; });
    sort_by(**bands, [](const auto& b) { return b.from; });
    return rd::AttackList{std::move(**attacks), std::move(**bands)};
}

// None leaves the hit or row in place without its attacker, and that isn't counted as a drop. Bad
// names inside the list are counted one by one, even when the basis then fails. More than 20 names
// refuse the block.
Outcome<pvm::AttackerNames> check_attacker(const Lenient<AttackerNames>& v, CheckContext& c) {
    if (!v.has_value()) return std::nullopt;
    auto names = loose_list<std::string>(v.value.names, "names for one attacker", 20, c, name_of);
    if (!names) return std::unexpected(std::move(names.error()));
    auto basis = word_in(v.value.basis, attacker_bases);
    if (!basis || !*names) return std::nullopt;
    // The two accepted words become a flag: true for "attack", false for "targeting".
    return pvm::AttackerNames{std::move(**names), *basis == "attack"};
}

namespace pm = pvm::moments;

// The common members of a checked moment of `kind`.
pm::Moment moment_of(pm::MomentKind kind, std::int64_t tick, std::int64_t ts, std::int64_t rank) {
    // The rank must not be negative, because the cast to unsigned would turn -1 into a huge
    // number. Fields not set here keep their defaults until the check for the kind fills them.
    pm::Moment m;
    m.kind = kind;
    m.tick = tick;
    m.ts = ts;
    m.rank = static_cast<std::uint64_t>(rank);
    return m;
}

// The moments panel's ranged numbers and caps come from the table every reader of the document shares.
constexpr std::string_view hits_key = "pvm.moments.fights[].moments[].hits";

// Both ends of the range count as inside. The key is the path of the value in the document and has
// to match an entry of the shared table.
std::optional<std::int64_t> tabled_whole(const Loose& v, std::string_view key) {
    const auto& range = rd::key_range(key);
    return whole_in(v, range.least, range.most);
}

// Needs an amount and a list of hits, which may be empty; all else is optional. The attacker is
// looked at only once those two hold, so a hit without an amount is dropped before its names could
// refuse the block.
Outcome<pm::Moment> big_hit(const Moment& in, pm::Moment m, CheckContext& c) {
    auto hits = loose_list<std::int64_t>(in.hits, "hits in one big hit", rd::list_cap(hits_key), c, count_of);
    if (!hits) return std::unexpected(std::move(hits.error()));
    auto amount = count_of(in.amount);
    if (!amount || !*hits) return std::nullopt;
    auto from = check_attacker(in.from, c);
    if (!from) return std::unexpected(std::move(from.error()));
    m.amount = *amount;
    m.hits = std::move(**hits);
    m.hp = hp_of(in.hp);
    m.max_hp = hp_of(in.max_hp);
    m.from = std::move(*from);
    m.style = style_of(in.style);
    m.protection = verdict_of(in.protection);
    return m;
}

// Holds no list and so can't refuse, which is why it gives a plain optional. The low point is
// required here, while the end may stay empty.
std::optional<pm::Moment> close_call(const Moment& in, pm::Moment m, const CheckContext& c) {
    auto hp = hp_of(in.hp);
    auto max_hp = hp_of(in.max_hp);
    auto low_tick = tick_of(in.low_tick);
    auto low_ts = time_in(in.low_ts, c);
    if (!hp || !max_hp || !low_tick || !low_ts) return std::nullopt;
    m.end_tick = tick_of(in.end_tick);
    m.end_ts = time_in(in.end_ts, c);
    m.hp = hp;
    m.max_hp = max_hp;
    m.low_tick = *low_tick;
    m.low_ts = *low_ts;
    return m;
}

// Here, unlike in a close call, the end is required. Only the weapon's name may be missing. The
// flags spells and last are tested for presence, so false is a good value and an absent one fails
// the moment.
std::optional<pm::Moment> attack_gap(const Moment& in, pm::Moment m, const CheckContext& c) {
    auto end_tick = tick_of(in.end_tick);
    auto end_ts = time_in(in.end_ts, c);
    auto ticks = count_of(in.ticks);
    auto lost = count_of(in.lost);
    auto speed = tabled_whole(in.speed, "pvm.moments.fights[].moments[].speed");
    auto spells = boolean(in.spells);
    auto last = boolean(in.last);
    if (!end_tick || !end_ts || !ticks || !lost || !speed || !spells || !last) return std::nullopt;
    m.end_tick = end_tick;
    m.end_ts = end_ts;
    m.ticks = *ticks;
    m.lost = *lost;
    m.speed = *speed;
    m.weapon = name_of(in.weapon);
    m.spells = *spells;
    m.last = *last;
    return m;
}

Outcome<pm::Moment> moment(const Lenient<Moment>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    auto kind = word_in(in.kind, moment_kinds);
    auto tick = tick_of(in.tick);
    auto ts = time_in(in.ts, c);
    auto rank = tabled_whole(in.rank, "pvm.moments.fights[].moments[].rank");
    // An empty kind compares unequal to each word, so an unknown kind passes this branch and is
    // dropped further down.
    if (kind == "hit") {
        // The hits' cap is tested even when the common fields fail.
        if (!tick || !ts || !rank) {
            // Only the error matters, as the list is thrown away. Hits that fail are still
            // counted: a moment without a tick and with two bad hits adds three to dropped, two
            // here and one for the moment itself.
            auto hits = loose_list<std::int64_t>(in.hits, "hits in one big hit", rd::list_cap(hits_key), c, count_of);
            if (!hits) return std::unexpected(std::move(hits.error()));
            return std::nullopt;
        }
        return big_hit(in, moment_of(pm::MomentKind::hit, *tick, *ts, *rank), c);
    }
    if (!kind || !tick || !ts || !rank) return std::nullopt;
    // Only "close" and "gap" can reach this point, and the common fields are known to hold, so
    // they can be read without another test.
    if (kind == "close") return close_call(in, moment_of(pm::MomentKind::close, *tick, *ts, *rank), c);
    return attack_gap(in, moment_of(pm::MomentKind::gap, *tick, *ts, *rank), c);
}

Outcome<pm::FightMoments> moment_fight(const Lenient<MomentFight>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    // The moments go first so that an error among them refuses the block even when the fight's own
    // fields would have dropped it. The same order is used for the lists inside raids, rooms and
    // uptimes.
    auto moments = checked_list<pm::Moment>(in.moments, "moments in one fight",
                                            rd::list_cap("pvm.moments.fights[].moments"), c, moment);
    if (!moments) return std::unexpected(std::move(moments.error()));
    auto name = name_of(in.name);
    auto ts = time_in(in.ts, c);
    auto tick = tick_of(in.tick);
    auto start_ts = time_in(in.start_ts, c);
    auto start_tick = tick_of(in.start_tick);
    auto gaps_known = boolean(in.gaps_known);
    // A fight whose moments all failed is kept with an empty list; only a fight without a list is
    // dropped.
    if (!name || !ts || !tick || !start_ts || !start_tick || !gaps_known || !*moments) return std::nullopt;
    return pm::FightMoments{std::move(*name),
                            text_passing(in.kill_id, is_kill_id),
                            *ts,
                            *tick,
                            *start_ts,
                            *start_tick,
                            hp_of(in.max_hp),
                            *gaps_known,
                            word_in(in.gaps_missing, gap_causes),
                            std::move(**moments)};
}

// The four rules stand or fall together. One bad number gives none, and moments_panel then fails
// as a whole, even with good fights.
std::optional<pm::MomentRules> moment_rules(const Lenient<MomentRules>& v) {
    if (!v.has_value()) return std::nullopt;
    auto per_kind = tabled_whole(v.value.per_kind, "pvm.moments.rules.perKind");
    auto big = tabled_whole(v.value.big_hit_percent, "pvm.moments.rules.bigHitPercent");
    auto close = tabled_whole(v.value.close_call_percent, "pvm.moments.rules.closeCallPercent");
    auto gap = tabled_whole(v.value.min_gap_ticks, "pvm.moments.rules.minGapTicks");
    if (!per_kind || !big || !close || !gap) return std::nullopt;
    return pm::MomentRules{*per_kind, *big, *close, *gap};
}

Outcome<pm::MomentsAnswer> moments_panel(const MomentsBlock& in, CheckContext& c) {
    auto fights = checked_list<pm::FightMoments>(in.fights, "fights with moments", rd::list_cap("pvm.moments.fights"),
                                                 c, moment_fight);
    if (!fights) return std::unexpected(std::move(fights.error()));
    auto rules = moment_rules(in.rules);
    if (!*fights || !rules) return std::nullopt;
    return pm::MomentsAnswer{std::move(**fights), std::nullopt, *rules};
}

// A best needs its time, its date and the raid it came from. When one is missing the room or raid
// stays and just has no best, and nothing is added to dropped.
std::optional<splits::SplitBest> check_split_best(const Lenient<SplitBest>& v, const CheckContext& c) {
    if (!v.has_value()) return std::nullopt;
    auto secs = secs_of(v.value.secs);
    auto ts = history_time_of(v.value.ts, c);
    auto raid_id = text_passing(v.value.raid_id, rd::is_raid_id);
    if (!secs || !ts || !raid_id) return std::nullopt;
    return splits::SplitBest{*secs, *ts, std::move(*raid_id), std::nullopt};
}

Outcome<splits::RoomSplit> room(const Lenient<RoomSplit>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    auto visits =
        checked_list<splits::RoomVisit>(in.visits, "visits to one room", 100, c,
                                        [](const LooseList& v, CheckContext& cc) -> Outcome<splits::RoomVisit> {
                                            // A visit is a bare pair, begin then end. An entry
                                            // with one or three values is dropped and counted, and
                                            // the room keeps its other visits.
                                            if (!v.has_value() || v.value.size() != 2) return std::nullopt;
                                            auto from = time_in(v.value[0], cc);
                                            auto to = time_in(v.value[1], cc);
                                            if (!from || !to) return std::nullopt;
                                            return splits::RoomVisit{*from, *to};
                                        });
    if (!visits) return std::unexpected(std::move(visits.error()));
    auto name = name_of(in.name);
    auto kind = word_in(in.kind, room_kinds);
    auto start_ts = time_in(in.start_ts, c);
    auto end_ts = time_in(in.end_ts, c);
    auto from_ts = time_in(in.from_ts, c);
    auto from = word_in(in.from, room_froms);
    auto complete = boolean(in.complete);
    // These are tests for presence, not for truth: an incomplete room passes with complete set to
    // false. The visits must be a list but may be empty.
    if (!name || !kind || !start_ts || !end_ts || !*visits || !from_ts || !from || !complete) return std::nullopt;
    // The record is filled by position, so these values must stay in the order of its members. Two
    // neighbours of the same type, such as start and end, could be swapped without an error from
    // the compiler.
    return splits::RoomSplit{std::move(*name),
                             std::move(*kind),
                             *start_ts,
                             *end_ts,
                             std::move(**visits),
                             *from_ts,
                             time_in(in.to_ts, c),
                             secs_of(in.secs),
                             std::move(*from),
                             name_of(in.after),
                             word_in(in.to, room_tos),
                             *complete,
                             name_of(in.boss),
                             check_split_best(in.best, c),
                             diff_of(in.diff)};
}

Outcome<splits::RaidSplit> raid(const Lenient<RaidSplit>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    // Rooms are checked before the raid's own fields, so bad rooms count as dropped even when the
    // raid is dropped as well.
    auto rooms = checked_list<splits::RoomSplit>(in.rooms, "rooms in one raid", 40, c, room);
    if (!rooms) return std::unexpected(std::move(rooms.error()));
    auto id = text_passing(in.id, rd::is_raid_id);
    auto raid_name = name_of(in.raid);
    // Titles may be longer than the names that name_of takes: 200 against 100.
    auto title = clean_text(in.title, 200, false);
    auto key = text_passing(in.key, rd::is_boss_key);
    auto mode_known = boolean(in.mode_known);
    auto start_ts = time_in(in.start_ts, c);
    auto end_ts = time_in(in.end_ts, c);
    auto left = boolean(in.left);
    auto cut = boolean(in.cut);
    auto partial = boolean(in.partial);
    auto method = word_in(in.method, split_methods);
    auto completed = boolean(in.completed);
    // The six flags must be there, but each may be false. A raid that was left, cut or not
    // completed is kept like any other.
    if (!id || !raid_name || !title || !key || !mode_known || !start_ts || !end_ts || !left || !cut || !partial ||
        !method || !completed || !*rooms)
        return std::nullopt;
    return splits::RaidSplit{std::move(*id),
                             std::move(*raid_name),
                             std::move(*title),
                             std::move(*key),
                             *mode_known,
                             *start_ts,
                             *end_ts,
                             *left,
                             *cut,
                             *partial,
                             std::move(*method),
                             *completed,
                             count_of(in.kc),
                             time_in(in.kc_ts, c),
                             secs_of(in.total_secs),
                             word_in(in.total_from, total_froms),
                             check_split_best(in.total_best, c),
                             diff_of(in.total_diff),
                             std::move(**rooms)};
}

Outcome<splits::SplitsPanel> splits_panel(const SplitsBlock& in, CheckContext& c) {
    auto raids = checked_list<splits::RaidSplit>(in.raids, "raids", 20, c, raid);
    if (!raids) return std::unexpected(std::move(raids.error()));
    auto watch = loose_list<std::string>(in.watch, "watched NPCs", 200, c,
                                         [](const Loose& v) { return text_passing(v, rd::is_boss_key); });
    if (!watch) return std::unexpected(std::move(watch.error()));
    // An empty list of raids or watched NPCs passes; the panel fails only when one of them isn't a
    // list at all.
    if (!*raids || !*watch) return std::nullopt;
    return splits::SplitsPanel{std::move(**raids), std::move(**watch)};
}

// Only the rapid flag and the number of attacks are required. Listed and real speed start at 1, so
// a speed of 0 becomes none instead of a number. A missing spells flag is read as false here,
// while a gap moment fails without one.
Outcome<rd::WeaponUse> weapon(const Lenient<WeaponUse>& entry, CheckContext&) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    auto rapid = boolean(in.rapid);
    auto attacks = count_of(in.attacks);
    if (!rapid || !attacks) return std::nullopt;
    return rd::WeaponUse{whole_in(in.id, 0, largest_id),    name_of(in.name), whole_in(in.listed, 1, 100),
                         whole_in(in.speed, 1, 100),        *rapid,           *attacks,
                         boolean(in.spells).value_or(false)};
}

// report() can't be built without this part, so a none here drops the whole fight. More than 20
// weapons refuse the block, and a weapon that fails is only left out.
Outcome<rd::FightUptime> uptime(const Lenient<FightUptime>& v, CheckContext& c) {
    if (!v.has_value()) return std::nullopt;
    const auto& in = v.value;
    auto weapons = checked_list<rd::WeaponUse>(in.weapons, "weapons in one fight", 20, c, weapon);
    if (!weapons) return std::unexpected(std::move(weapons.error()));
    auto attacks = count_of(in.attacks);
    auto ticks = count_of(in.ticks);
    auto basis = word_in(in.basis, uptime_bases);
    if (!attacks || !ticks || !basis || !*weapons) return std::nullopt;
    return rd::FightUptime{*attacks,
                           *ticks,
                           std::move(*basis),
                           figure_of(in.possible),
                           number_in(in.percent, 0, 1'000),
                           count_of(in.ticks_lost),
                           std::move(**weapons)};
}

// All six figures or nothing: with one missing the fight is shown without damage. That loss isn't
// counted in dropped, because this isn't an entry of a list.
std::optional<rd::FightDamage> damage(const Lenient<FightDamage>& v) {
    if (!v.has_value()) return std::nullopt;
    const auto& in = v.value;
    auto dealt = count_of(in.dealt);
    auto taken = count_of(in.taken);
    auto hits = count_of(in.hits);
    auto misses = count_of(in.misses);
    auto max_hit = count_of(in.max_hit);
    auto dps = figure_of(in.dps);
    if (!dealt || !taken || !hits || !misses || !max_hit || !dps) return std::nullopt;
    return rd::FightDamage{*dealt, *taken, *hits, *misses, *max_hit, *dps};
}

// Gives the shared item check the two-argument form that checked_list calls.
Outcome<rd::SupplyItem> supply_item(const Lenient<SupplyItem>& entry, CheckContext&) {
    return check_supply_item(entry);
}

// None leaves the report without supplies. Over 100 items refuse the block, but only for a report
// whose required fields hold, since report() calls this last.
Outcome<rd::FightSupplies> supplies(const Lenient<FightSupplies>& v, CheckContext& c) {
    if (!v.has_value()) return std::nullopt;
    auto items = checked_list<rd::SupplyItem>(v.value.items, "food and potions in one fight", 100, c, supply_item);
    if (!items) return std::unexpected(std::move(items.error()));
    auto food = count_of(v.value.food);
    auto doses = count_of(v.value.doses);
    if (!food || !doses || !*items) return std::nullopt;
    return rd::FightSupplies{*food, *doses, std::move(**items)};
}

Outcome<rd::FightReport> report(const Lenient<FightReport>& v, CheckContext& c) {
    if (!v.has_value()) return std::nullopt;
    const auto& in = v.value;
    // Uptime comes before the plain fields and supplies after them, which decides what an overlong
    // list does. A report without a tick is refused for 21 weapons but merely dropped for 101
    // supply items, since those are not reached.
    auto up = uptime(in.uptime, c);
    if (!up) return std::unexpected(std::move(up.error()));
    auto name = name_of(in.name);
    auto ts = time_in(in.ts, c);
    auto tick = tick_of(in.tick);
    auto start_tick = tick_of(in.start_tick);
    auto ticks = count_of(in.ticks);
    if (!name || !ts || !tick || !start_tick || !ticks || !*up) return std::nullopt;
    auto used = supplies(in.supplies, c);
    if (!used) return std::unexpected(std::move(used.error()));
    return rd::FightReport{std::move(*name),
                           text_passing(in.kill_id, is_kill_id),
                           *ts,
                           *tick,
                           *start_tick,
                           time_in(in.start_ts, c),
                           count_of(in.kc),
                           *ticks,
                           secs_of(in.game_secs),
                           std::move(**up),
                           damage(in.damage),
                           count_of(in.prayer_switches),
                           std::move(*used)};
}

// Needs the number of earlier fights, the best with its date, and the average; only the best's
// kill count may be missing. Failing leaves the report without a comparison.
std::optional<rd::FightCompare> compare(const Lenient<FightCompare>& v, const CheckContext& c) {
    if (!v.has_value()) return std::nullopt;
    auto earlier = count_of(v.value.earlier);
    auto pb = check_fight_summary(v.value.pb);
    auto pb_ts = history_time_of(v.value.pb_ts, c);
    auto average = check_fight_summary(v.value.average);
    if (!earlier || !pb || !pb_ts || !average) return std::nullopt;
    return rd::FightCompare{*earlier, *pb, *pb_ts, count_of(v.value.pb_kc), *average};
}

Outcome<rd::FightEntry> fight(const Lenient<FightEntry>& entry, CheckContext& c) {
    // The presence of the entry is tested first, because its reply can be read only when there is
    // an entry.
    if (!entry.has_value() || !entry.value.reply.has_value()) return std::nullopt;
    const auto& reply = entry.value.reply.value;
    auto checked = report(reply.report, c);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (!*checked) return std::nullopt;
    // The entry and its reply each carry a boss name. They are checked apart, not compared with
    // each other, and either may be empty.
    return rd::FightEntry{name_of(entry.value.boss),
                          rd::FightReply{std::move(**checked), compare(reply.compare, c), name_of(reply.boss)}};
}

Outcome<pvm::RecapHit> recap_hit(const Lenient<RecapHit>& entry, CheckContext&) {
    if (!entry.has_value()) return std::nullopt;
    auto amount = count_of(entry.value.amount);
    auto hitsplat = text_passing(entry.value.hitsplat, is_upper_name);
    // The hitsplat's name must pass is_upper_name, but an unknown over-time word only leaves that
    // member empty.
    if (!amount || !hitsplat) return std::nullopt;
    return pvm::RecapHit{*amount, std::move(*hitsplat), word_in(entry.value.over_time, over_time_kinds)};
}

Outcome<pvm::RecapAttack> recap_attack(const Lenient<RecapAttack>& entry, CheckContext&) {
    if (!entry.has_value()) return std::nullopt;
    auto name = name_of(entry.value.name);
    if (!name) return std::nullopt;
    return pvm::RecapAttack{std::move(*name), style_of(entry.value.style)};
}

// Food and potions on a recap's tick, as the recap holds them.
Outcome<pvm::SupplyUse> supply_use(const Lenient<SupplyItem>& entry, CheckContext&) {
    auto item = check_supply_item(entry);
    if (!item) return std::nullopt;
    // The item's kind becomes a flag that is true for "potion" and false for whatever else the
    // item check lets through.
    return pvm::SupplyUse{std::move(item->name), item->qty, item->kind == "potion"};
}

Outcome<pvm::RecapRow> recap_row(const Lenient<RecapRow>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    // The three lists are checked before the row's own fields, so one over its cap refuses the
    // block even if the row has no tick. Each must be a list, though an empty one is enough.
    auto hits = checked_list<pvm::RecapHit>(in.hits, "hits on one tick", 20, c, recap_hit);
    if (!hits) return std::unexpected(std::move(hits.error()));
    auto attacks = checked_list<pvm::RecapAttack>(in.attacks, "NPC attacks on one tick", 20, c, recap_attack);
    if (!attacks) return std::unexpected(std::move(attacks.error()));
    auto consumed = checked_list<pvm::SupplyUse>(in.consumed, "food and potions on one tick", 20, c, supply_use);
    if (!consumed) return std::unexpected(std::move(consumed.error()));
    auto tick = tick_of(in.tick);
    auto ts = time_in(in.ts, c);
    auto before = whole_in(in.before, 0, 1'000);
    if (!tick || !ts || !before || !*hits || !*attacks || !*consumed) return std::nullopt;
    // The attacker and the prayers are looked at only for a row that already stands, so in a
    // dropped row their caps aren't tested.
    auto from = check_attacker(in.from, c);
    if (!from) return std::unexpected(std::move(from.error()));
    auto prayers = loose_list<std::string>(in.prayers, "active prayers", 40, c,
                                           [](const Loose& v) { return clean_text(v, 40, false); });
    if (!prayers) return std::unexpected(std::move(prayers.error()));
    // The prayers go in as an optional: none means the row had no such list, which differs from an
    // empty list. The hits, attacks and consumed items are unwrapped twice because they are
    // required.
    return pvm::RecapRow{*tick,
                         *ts,
                         *before,
                         std::move(**hits),
                         std::move(*from),
                         style_of(in.style),
                         verdict_of(in.protection),
                         hp_of(in.hp),
                         hp_of(in.max_hp),
                         std::move(*prayers),
                         overhead_of(in.overhead),
                         std::move(**attacks),
                         std::move(**consumed)};
}

Outcome<rd::DeathEntry> death(const Lenient<DeathEntry>& entry, CheckContext& c) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    const auto& recap = in.recap;
    // Stays empty both when there is no recap and when its rows aren't a list, so one test below
    // covers the two cases.
    std::optional<std::vector<pvm::RecapRow>> rows;
    if (recap.has_value()) {
        auto checked = checked_list<pvm::RecapRow>(recap.value.rows, "ticks in one death recap", 30, c, recap_row);
        if (!checked) return std::unexpected(std::move(checked.error()));
        rows = std::move(*checked);
    }
    auto ts = time_in(in.ts, c);
    // The order matters: rows can only be set when the recap has a value, so testing rows first
    // makes it right to read recap.value after it.
    if (!ts || !rows || !recap.value.death.has_value()) return std::nullopt;
    const auto& d = recap.value.death.value;
    auto tick = tick_of(d.tick);
    auto death_ts = time_in(d.ts, c);
    auto basis = word_in(d.basis, death_bases);
    if (!tick || !death_ts || !basis) return std::nullopt;
    // The entry and the recap's death each have a time of their own. The basis is kept as a flag,
    // true for "combatlogger" and false for "nearest".
    return rd::DeathEntry{*ts, pvm::DeathRecap{*tick, *death_ts, *basis == "combatlogger", std::move(*rows)}};
}

// A panel of the block: none when absent or null; counted once when it isn't an object or fails.
template <typename Out, typename In, typename Check>
Checked<std::optional<Out>> panel(const Lenient<In>& in, CheckContext& c, Check&& check) {
    // A share without this panel is normal and adds nothing to dropped.
    if (in.form == Form::absent || in.form == Form::null) return std::nullopt;
    if (in.form == Form::other) {
        ++c.dropped;
        return std::nullopt;
    }
    Outcome<Out> kept = check(in.value, c);
    if (!kept) return std::unexpected(std::move(kept.error()));
    // The failed panel adds one on top of the entries already counted inside it: an attack panel
    // with three bad attacks and no list of prayers adds four in all.
    if (!*kept) ++c.dropped;
    return std::move(*kept);
}

// A top-level list of the block: refused when it is of another kind.
template <typename Out, typename In, typename Check>
Checked<std::vector<Out>> block_list(const Lenient<std::vector<In>>& in, std::string_view name, std::size_t cap,
                                     CheckContext& c, Check&& check) {
    // An absent list becomes an empty one, so the caller always gets a list or an error and needs
    // no case for none.
    if (in.form == Form::absent || in.form == Form::null) return std::vector<Out>{};
    if (in.form == Form::other) return std::unexpected(not_a_list(name));
    auto kept = checked_list<Out>(in, name, cap, c, std::forward<Check>(check));
    if (!kept) return std::unexpected(std::move(kept.error()));
    // The forms without a list have returned above, so the inner optional holds one here.
    return std::move(**kept);
}

}  // namespace

Checked<rd::PvmBlock> check_panels(const Lenient<PvmBlock>& pvm, CheckContext& context) {
    // Only a value of the wrong kind is refused; absent or null panels give an empty block just
    // below.
    if (pvm.form == Form::other) return std::unexpected("The panels' answers aren't an object");
    rd::PvmBlock out;
    if (!pvm.has_value()) return out;
    const auto& in = pvm.value;
    // Each panel may fail without touching the others, but an error ends the check. When several
    // parts would be refused, the message is that of the first in this order.
    auto attacks = panel<rd::AttackList>(in.attacks, context, attack_panel);
    if (!attacks) return std::unexpected(std::move(attacks.error()));
    auto moments = panel<pm::MomentsAnswer>(in.moments, context, moments_panel);
    if (!moments) return std::unexpected(std::move(moments.error()));
    auto raid_splits = panel<splits::SplitsPanel>(in.splits, context, splits_panel);
    if (!raid_splits) return std::unexpected(std::move(raid_splits.error()));
    auto fights = block_list<rd::FightEntry>(in.fights, "fight reports", 1'000, context, fight);
    if (!fights) return std::unexpected(std::move(fights.error()));
    auto deaths = block_list<rd::DeathEntry>(in.deaths, "death recaps", 100, context, death);
    if (!deaths) return std::unexpected(std::move(deaths.error()));
    // Deaths are put in order of time; the fights stay in the order of the document.
    sort_by(*deaths, [](const auto& d) { return d.ts; });
    return rd::PvmBlock{std::move(*attacks), std::move(*moments), std::move(*raid_splits), std::move(*fights),
                        std::move(*deaths)};
}

}  // namespace tickreel::import
