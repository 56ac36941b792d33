/*
 * Reads the nested records of a replay document from JSON by means of constant tables. A slot
 * pairs a key with either a pointer to the member that takes a plain value or a function that
 * reads a list or nested record, and the small templates at the top make such functions from
 * member pointers. Tables stand below the ones they refer to, leaves first, up to the player
 * states and the PvM block; the deserialize functions at the end hand them to the shared record
 * readers. Values are stored loosely here, without range checks.
 */
#include "import/records.h"

#include <span>

namespace tickreel::import {

namespace {

// The member pointer is a template argument, not a parameter, so each instance is an ordinary
// function of reader and record and fits a slot's function pointer without carrying any state.
template <typename T, LooseList T::*M>
Status loose_list(json::Reader& r, T& t) {
    return read_value_within_budget(r, t.*M);
}

// The same device as loose_list, for members that hold a list of rows.
template <typename T, LooseRows T::*M>
Status loose_rows(json::Reader& r, T& t) {
    return read_values_within_budget(r, t.*M);
}

// Reads a nested object into a Lenient member by way of its table. The table is bound by reference
// at compile time, so it must be a namespace-scope constant defined above its use, and its slots
// must be of type Slot<N> or the span won't compile.
template <typename T, typename N, Lenient<N> T::*M, const auto& Slots>
Status read_nested(json::Reader& r, T& t) {
    return read_record(r, t.*M, std::span<const Slot<N>>(Slots));
}

// The list counterpart of read_nested: one table serves each object in the list. N has to be the
// element type of the member that M points to.
template <typename T, typename N, RecordList<N> T::*M, const auto& Slots>
Status nested_list(json::Reader& r, T& t) {
    return read_record_list(r, t.*M, std::span<const Slot<N>>(Slots));
}

// A nested record whose members have a reader of their own.
template <typename T, typename N, Lenient<N> T::*M>
Status nested_members(json::Reader& r, T& t) {
    // N::deserialize here is the form that takes a plain N and reads only the members of an
    // object; read_record_with supplies the Lenient wrapper around it. A type whose deserialize
    // takes a Lenient or a RecordList doesn't fit this template.
    return read_record_with(r, t.*M, [](json::Reader& rr, N& n) { return N::deserialize(rr, n); });
}

// Joins read_list with the members-only form of deserialize. Each entry has a Lenient wrapper of
// its own, so whether a value is there is recorded per entry and not for the list as a whole.
template <typename T, typename N, RecordList<N> T::*M>
Status nested_members_list(json::Reader& r, T& t) {
    return read_list(r, t.*M, sizeof(Lenient<N>), [](json::Reader& rr, Lenient<N>& entry) {
        return read_record_with(rr, entry, [](json::Reader& rrr, N& n) { return N::deserialize(rrr, n); });
    });
}

// Serves both FightStats::deserialize, for statistics read on their own, and the stats member of
// an event, so a key added here is read in both places.
constexpr Slot<FightStats> fight_stats_slots[] = {
    {"damage", &FightStats::damage},  {"hits", &FightStats::hits},       {"misses", &FightStats::misses},
    {"maxHit", &FightStats::max_hit}, {"attacks", &FightStats::attacks}, {"damageTaken", &FightStats::damage_taken},
    {"secs", &FightStats::secs},      {"dps", &FightStats::dps},
};

constexpr Slot<FightSummary> fight_summary_slots[] = {
    {"fightSecs", &FightSummary::fight_secs},
    {"uptime", &FightSummary::uptime},
    {"dealt", &FightSummary::dealt},
    {"taken", &FightSummary::taken},
    {"prayerSwitches", &FightSummary::prayer_switches},
    {"food", &FightSummary::food},
    {"doses", &FightSummary::doses},
};

// One shape for two uses: the best of a room and the best total of a raid.
constexpr Slot<SplitBest> split_best_slots[] = {
    {"secs", &SplitBest::secs},
    {"ts", &SplitBest::ts},
    {"raidId", &SplitBest::raid_id},
};

// The names are a list, so the slot has no member pointer and goes through a reader function. The
// null in the middle is what marks such a slot.
constexpr Slot<AttackerNames> attacker_names_slots[] = {
    {"basis", &AttackerNames::basis},
    {"names", nullptr, loose_list<AttackerNames, &AttackerNames::names>},
};

constexpr Slot<SupplyItem> supply_item_slots[] = {
    {"name", &SupplyItem::name},
    {"qty", &SupplyItem::qty},
    {"kind", &SupplyItem::kind},
};

// One flat table for the events of all types: a key is read whatever the event's type, and
// check_event later picks the ones its type allows. GameEvent::field searches the same table, so a
// plain value added here can be both read and looked up. The stats slot has no member pointer, so
// it can't be reached that way and is taken from the member directly.
constexpr Slot<GameEvent> game_event_slots[] = {
    {"type", &GameEvent::type},
    {"ts", &GameEvent::ts},
    {"source", &GameEvent::source},
    {"npcId", &GameEvent::npc_id},
    {"name", &GameEvent::name},
    {"level", &GameEvent::level},
    {"tick", &GameEvent::tick},
    {"fightStartTs", &GameEvent::fight_start_ts},
    {"fightStartTick", &GameEvent::fight_start_tick},
    {"stats", nullptr, read_nested<GameEvent, FightStats, &GameEvent::stats, fight_stats_slots>},
    {"killId", &GameEvent::kill_id},
    {"boss", &GameEvent::boss},
    {"kc", &GameEvent::kc},
    {"duration", &GameEvent::duration},
    {"pb", &GameEvent::pb},
    {"icon", &GameEvent::icon},
    {"npcName", &GameEvent::npc_name},
    {"deathTs", &GameEvent::death_ts},
    {"killer", &GameEvent::killer},
    {"raid", &GameEvent::raid},
    {"category", &GameEvent::category},
    {"title", &GameEvent::title},
    {"value", &GameEvent::value},
    {"lootType", &GameEvent::loot_type},
    {"inInstance", &GameEvent::in_instance},
    {"encounter", &GameEvent::encounter},
    {"kind", &GameEvent::kind},
    {"regionId", &GameEvent::region_id},
    {"resumed", &GameEvent::resumed},
    {"npc", &GameEvent::npc},
    {"anim", &GameEvent::anim},
    {"style", &GameEvent::style},
    {"on", &GameEvent::on},
};

// Player states: rows by position, items by key.

template <typename Row>
using PositionReader = Status (*)(json::Reader&, Row&);

// The tracks' rows all start with their time, so this one reader fills the first position of each
// of them.
template <typename Row>
Status read_ts(json::Reader& r, Row& row) {
    return read_loose_into(r, row.ts);
}

// Reads a row written as an array, where the position says what a value means. Positions beyond
// the table are skipped but still counted, so row.count is the array's real length: a spec row of
// [1000, 50, 7] fills ts and energy, skips the 7 and ends with a count of 3. Fewer values than
// positions is no error either; the remaining members keep their defaults.
template <typename Row>
Status read_row(json::Reader& r, Row& row, std::span<const PositionReader<Row>> positions) {
    Form form = Form::absent;
    auto array = at_kind(r, form, json::Kind::array);
    if (!array) return fail(std::move(array.error()));
    // A value of another kind ends the row without an error and without setting row.row, so one
    // odd entry doesn't fail the whole track. The form that at_kind reports is not kept.
    if (!*array) return {};
    if (auto s = r.begin_array(); !s) return s;
    // Set once the array has been entered, so an empty array, with the mark and a count of 0, can
    // be told from a value that was no array at all.
    row.row = true;
    for (;;) {
        auto more = r.next_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        // The count doubles as the index, so the bound is tested before the table is used.
        Status s = row.count < positions.size() ? positions[row.count](r, row) : r.skip_value_unleveled();
        if (!s) return s;
        // Counted only after the value has been read or skipped, since the next turn picks its
        // reader by this number.
        ++row.count;
    }
}

// Reads a list of rows by one position table. Row and table must belong together: the table's
// element type has to be PositionReader<Row>.
template <typename Row, const auto& Positions>
Status read_track(json::Reader& r, Lenient<std::vector<Row>>& track) {
    return read_list(r, track, sizeof(Row), [](json::Reader& rr, Row& row) {
        return read_row(rr, row, std::span<const PositionReader<Row>>(Positions));
    });
}

// The index in this table is the position in the JSON row, so reordering the lines changes what is
// read into which member. Lambdas can stand here because they capture nothing and so convert to
// function pointers.
constexpr PositionReader<SpecRow> spec_positions[] = {
    read_ts<SpecRow>,
    [](json::Reader& r, SpecRow& row) { return read_loose_into(r, row.energy); },
};

// Time, active prayers, overhead. The middle value is a list and needs the list reader, while the
// other two are single values.
constexpr PositionReader<PrayersRow> prayers_positions[] = {
    read_ts<PrayersRow>,
    [](json::Reader& r, PrayersRow& row) { return read_value_within_budget(r, row.active); },
    [](json::Reader& r, PrayersRow& row) { return read_loose_into(r, row.overhead); },
};

constexpr Slot<WornItem> worn_item_slots[] = {
    {"slot", &WornItem::slot},
    {"id", &WornItem::id},
    {"name", &WornItem::name},
};

// An item's slots are a list, so one entry can stand for an item held in several places; a worn
// item has a single slot value instead.
constexpr Slot<InventoryItem> inventory_item_slots[] = {
    {"id", &InventoryItem::id},
    {"name", &InventoryItem::name},
    {"qty", &InventoryItem::qty},
    {"slots", nullptr, loose_list<InventoryItem, &InventoryItem::slots>},
};

// Here rows by position and items by key meet: the second position holds a list of objects, read
// by the same nested_list that the slot tables use, since both kinds of table take functions of
// the same signature.
constexpr PositionReader<EquipmentRow> equipment_positions[] = {
    read_ts<EquipmentRow>,
    nested_list<EquipmentRow, WornItem, &EquipmentRow::items, worn_item_slots>,
};

// The same layout as an equipment row, but with a different item table.
constexpr PositionReader<InventoryRow> inventory_positions[] = {
    read_ts<InventoryRow>,
    nested_list<InventoryRow, InventoryItem, &InventoryRow::items, inventory_item_slots>,
};

// Four tracks are read into typed rows by their position tables. The attacks and the damage taken
// stay as loose rows, so their columns get no meaning at this stage.
constexpr Slot<PlayerStates> player_states_slots[] = {
    {"prayers", nullptr,
     [](json::Reader& r, PlayerStates& p) { return read_track<PrayersRow, prayers_positions>(r, p.prayers); }},
    {"equipment", nullptr,
     [](json::Reader& r, PlayerStates& p) { return read_track<EquipmentRow, equipment_positions>(r, p.equipment); }},
    {"spec", nullptr, [](json::Reader& r, PlayerStates& p) { return read_track<SpecRow, spec_positions>(r, p.spec); }},
    {"inventory", nullptr,
     [](json::Reader& r, PlayerStates& p) { return read_track<InventoryRow, inventory_positions>(r, p.inventory); }},
    {"attacks", nullptr, loose_rows<PlayerStates, &PlayerStates::attacks>},
    {"damageTaken", nullptr, loose_rows<PlayerStates, &PlayerStates::damage_taken>},
};

// The PvM block.

constexpr Slot<AttackRow> attack_row_slots[] = {
    {"ts", &AttackRow::ts},         {"tick", &AttackRow::tick},        {"name", &AttackRow::name},
    {"style", &AttackRow::style},   {"prayer", &AttackRow::prayer},    {"verdict", &AttackRow::verdict},
    {"basis", &AttackRow::basis},   {"hitTick", &AttackRow::hit_tick}, {"hitTs", &AttackRow::hit_ts},
    {"damage", &AttackRow::damage},
};

constexpr Slot<PrayerBand> prayer_band_slots[] = {
    {"from", &PrayerBand::from},
    {"to", &PrayerBand::to},
    {"style", &PrayerBand::style},
};

// The attacks and the prayer bands are two separate lists side by side; nothing here ties a band
// to an attack.
constexpr Slot<AttackList> attack_list_slots[] = {
    {"attacks", nullptr, nested_list<AttackList, AttackRow, &AttackList::attacks, attack_row_slots>},
    {"prayers", nullptr, nested_list<AttackList, PrayerBand, &AttackList::prayers, prayer_band_slots>},
};

// The visits are kept as loose rows, and the best time is a nested record, while the difference to
// it is read as a value of its own and not worked out here.
constexpr Slot<RoomSplit> room_split_slots[] = {
    {"name", &RoomSplit::name},
    {"kind", &RoomSplit::kind},
    {"startTs", &RoomSplit::start_ts},
    {"endTs", &RoomSplit::end_ts},
    {"visits", nullptr, loose_rows<RoomSplit, &RoomSplit::visits>},
    {"fromTs", &RoomSplit::from_ts},
    {"toTs", &RoomSplit::to_ts},
    {"secs", &RoomSplit::secs},
    {"from", &RoomSplit::from},
    {"after", &RoomSplit::after},
    {"to", &RoomSplit::to},
    {"complete", &RoomSplit::complete},
    {"boss", &RoomSplit::boss},
    {"best", nullptr, read_nested<RoomSplit, SplitBest, &RoomSplit::best, split_best_slots>},
    {"diff", &RoomSplit::diff},
};

// The top of the splits' nesting: a raid holds rooms, and each room may hold its own best. The
// table of rooms has to stand above this one because it is named as a template argument.
constexpr Slot<RaidSplit> raid_split_slots[] = {
    {"id", &RaidSplit::id},
    {"raid", &RaidSplit::raid},
    {"title", &RaidSplit::title},
    {"key", &RaidSplit::key},
    {"modeKnown", &RaidSplit::mode_known},
    {"startTs", &RaidSplit::start_ts},
    {"endTs", &RaidSplit::end_ts},
    {"left", &RaidSplit::left},
    {"cut", &RaidSplit::cut},
    {"partial", &RaidSplit::partial},
    {"method", &RaidSplit::method},
    {"completed", &RaidSplit::completed},
    {"kc", &RaidSplit::kc},
    {"kcTs", &RaidSplit::kc_ts},
    {"totalSecs", &RaidSplit::total_secs},
    {"totalFrom", &RaidSplit::total_from},
    {"totalBest", nullptr, read_nested<RaidSplit, SplitBest, &RaidSplit::total_best, split_best_slots>},
    {"totalDiff", &RaidSplit::total_diff},
    {"rooms", nullptr, nested_list<RaidSplit, RoomSplit, &RaidSplit::rooms, room_split_slots>},
};

constexpr Slot<WeaponUse> weapon_use_slots[] = {
    {"id", &WeaponUse::id},         {"name", &WeaponUse::name},   {"listed", &WeaponUse::listed},
    {"speed", &WeaponUse::speed},   {"rapid", &WeaponUse::rapid}, {"attacks", &WeaponUse::attacks},
    {"spells", &WeaponUse::spells},
};

// Percent, possible attacks and lost ticks are taken as the document gives them; nothing here
// recalculates them from the attacks and ticks.
constexpr Slot<FightUptime> fight_uptime_slots[] = {
    {"attacks", &FightUptime::attacks},
    {"ticks", &FightUptime::ticks},
    {"basis", &FightUptime::basis},
    {"possible", &FightUptime::possible},
    {"percent", &FightUptime::percent},
    {"ticksLost", &FightUptime::ticks_lost},
    {"weapons", nullptr, nested_list<FightUptime, WeaponUse, &FightUptime::weapons, weapon_use_slots>},
};

constexpr Slot<FightDamage> fight_damage_slots[] = {
    {"dealt", &FightDamage::dealt},   {"taken", &FightDamage::taken},    {"hits", &FightDamage::hits},
    {"misses", &FightDamage::misses}, {"maxHit", &FightDamage::max_hit}, {"dps", &FightDamage::dps},
};

// The items go through SupplyItem::deserialize, which also serves what a recap row lists as
// consumed, so both lists share one set of keys.
constexpr Slot<FightSupplies> fight_supplies_slots[] = {
    {"food", &FightSupplies::food},
    {"doses", &FightSupplies::doses},
    {"items", nullptr, [](json::Reader& r, FightSupplies& s) { return SupplyItem::deserialize(r, s.items); }},
};

// Gathers three nested records, each with its own Lenient member, so each one records by itself
// whether it was there.
constexpr Slot<FightReport> fight_report_slots[] = {
    {"name", &FightReport::name},
    {"killId", &FightReport::kill_id},
    {"ts", &FightReport::ts},
    {"tick", &FightReport::tick},
    {"startTick", &FightReport::start_tick},
    {"startTs", &FightReport::start_ts},
    {"kc", &FightReport::kc},
    {"ticks", &FightReport::ticks},
    {"gameSecs", &FightReport::game_secs},
    {"uptime", nullptr, read_nested<FightReport, FightUptime, &FightReport::uptime, fight_uptime_slots>},
    {"damage", nullptr, read_nested<FightReport, FightDamage, &FightReport::damage, fight_damage_slots>},
    {"prayerSwitches", &FightReport::prayer_switches},
    {"supplies", nullptr, read_nested<FightReport, FightSupplies, &FightReport::supplies, fight_supplies_slots>},
};

constexpr Slot<RecapHit> recap_hit_slots[] = {
    {"amount", &RecapHit::amount},
    {"hitsplat", &RecapHit::hitsplat},
    {"overTime", &RecapHit::over_time},
};

constexpr Slot<RecapAttack> recap_attack_slots[] = {
    {"name", &RecapAttack::name},
    {"style", &RecapAttack::style},
};

// Mixes the ways a slot can be filled: plain values, a loose list, lists of small records, and two
// members read by the deserialize functions of their own types.
constexpr Slot<RecapRow> recap_row_slots[] = {
    {"tick", &RecapRow::tick},
    {"ts", &RecapRow::ts},
    {"before", &RecapRow::before},
    {"hits", nullptr, nested_list<RecapRow, RecapHit, &RecapRow::hits, recap_hit_slots>},
    {"attacks", nullptr, nested_list<RecapRow, RecapAttack, &RecapRow::attacks, recap_attack_slots>},
    {"consumed", nullptr, [](json::Reader& r, RecapRow& row) { return SupplyItem::deserialize(r, row.consumed); }},
    {"from", nullptr, [](json::Reader& r, RecapRow& row) { return AttackerNames::deserialize(r, row.from); }},
    {"style", &RecapRow::style},
    {"protection", &RecapRow::protection},
    {"hp", &RecapRow::hp},
    {"maxHp", &RecapRow::max_hp},
    {"prayers", nullptr, loose_list<RecapRow, &RecapRow::prayers>},
    {"overhead", &RecapRow::overhead},
};

// One table covers moments of every kind. The kind is read as a plain value and steers nothing
// here, so a key that belongs to one kind is read for another as well.
constexpr Slot<Moment> moment_slots[] = {
    {"kind", &Moment::kind},
    {"tick", &Moment::tick},
    {"ts", &Moment::ts},
    {"rank", &Moment::rank},
    {"amount", &Moment::amount},
    {"hits", nullptr, loose_list<Moment, &Moment::hits>},
    {"hp", &Moment::hp},
    {"maxHp", &Moment::max_hp},
    {"from", nullptr, [](json::Reader& r, Moment& m) { return AttackerNames::deserialize(r, m.from); }},
    {"style", &Moment::style},
    {"protection", &Moment::protection},
    {"endTick", &Moment::end_tick},
    {"endTs", &Moment::end_ts},
    {"lowTick", &Moment::low_tick},
    {"lowTs", &Moment::low_ts},
    {"ticks", &Moment::ticks},
    {"lost", &Moment::lost},
    {"speed", &Moment::speed},
    {"weapon", &Moment::weapon},
    {"spells", &Moment::spells},
    {"last", &Moment::last},
};

constexpr Slot<MomentRules> moment_rules_slots[] = {
    {"perKind", &MomentRules::per_kind},
    {"bigHitPercent", &MomentRules::big_hit_percent},
    {"closeCallPercent", &MomentRules::close_call_percent},
    {"minGapTicks", &MomentRules::min_gap_ticks},
};

// The moments are read through Moment::deserialize, which takes the whole list and not a single
// moment.
constexpr Slot<MomentFight> moment_fight_slots[] = {
    {"name", &MomentFight::name},
    {"killId", &MomentFight::kill_id},
    {"ts", &MomentFight::ts},
    {"tick", &MomentFight::tick},
    {"startTs", &MomentFight::start_ts},
    {"startTick", &MomentFight::start_tick},
    {"maxHp", &MomentFight::max_hp},
    {"gapsKnown", &MomentFight::gaps_known},
    {"gapsMissing", &MomentFight::gaps_missing},
    {"moments", nullptr, [](json::Reader& r, MomentFight& f) { return Moment::deserialize(r, f.moments); }},
};

// The rules are stored once for the block, next to the fights and not inside each of them.
constexpr Slot<MomentsBlock> moments_block_slots[] = {
    {"fights", nullptr, nested_list<MomentsBlock, MomentFight, &MomentsBlock::fights, moment_fight_slots>},
    {"rules", nullptr, read_nested<MomentsBlock, MomentRules, &MomentsBlock::rules, moment_rules_slots>},
};

// Raids use the members-only RaidSplit::deserialize, one call for each list entry that is an
// object.
constexpr Slot<SplitsBlock> splits_block_slots[] = {
    {"raids", nullptr, nested_members_list<SplitsBlock, RaidSplit, &SplitsBlock::raids>},
    {"watch", nullptr, loose_list<SplitsBlock, &SplitsBlock::watch>},
};

// The personal best and the average have the same shape and share FightSummary's reader, so a new
// summary key turns up in both.
constexpr Slot<FightCompare> fight_compare_slots[] = {
    {"earlier", &FightCompare::earlier},
    {"pb", nullptr, [](json::Reader& r, FightCompare& c) { return FightSummary::deserialize(r, c.pb); }},
    {"pbTs", &FightCompare::pb_ts},
    {"pbKc", &FightCompare::pb_kc},
    {"average", nullptr, [](json::Reader& r, FightCompare& c) { return FightSummary::deserialize(r, c.average); }},
};

// The report goes through FightReport's own reader and the comparison straight through its table.
// The two routes differ only in who names the table.
constexpr Slot<FightReply> fight_reply_slots[] = {
    {"report", nullptr, nested_members<FightReply, FightReport, &FightReply::report>},
    {"compare", nullptr, read_nested<FightReply, FightCompare, &FightReply::compare, fight_compare_slots>},
    {"boss", &FightReply::boss},
};

// The nesting runs from entry to reply to report and comparison, and the boss is read at both of
// the first two levels, into separate members.
constexpr Slot<FightEntry> fight_entry_slots[] = {
    {"boss", &FightEntry::boss},
    {"reply", nullptr, read_nested<FightEntry, FightReply, &FightEntry::reply, fight_reply_slots>},
};

constexpr Slot<RecapDeath> recap_death_slots[] = {
    {"tick", &RecapDeath::tick},
    {"ts", &RecapDeath::ts},
    {"basis", &RecapDeath::basis},
};

// The death itself is one record and the rows before it a list; RecapRow::deserialize reads the
// members of each row.
constexpr Slot<DeathRecap> death_recap_slots[] = {
    {"death", nullptr, read_nested<DeathRecap, RecapDeath, &DeathRecap::death, recap_death_slots>},
    {"rows", nullptr, nested_members_list<DeathRecap, RecapRow, &DeathRecap::rows>},
};

constexpr Slot<DeathEntry> death_entry_slots[] = {
    {"ts", &DeathEntry::ts},
    {"recap", nullptr, read_nested<DeathEntry, DeathRecap, &DeathEntry::recap, death_recap_slots>},
};

// The root of the PvM tables: attacks, moments and splits are single records, fights and deaths
// are lists. A new section needs its slot here as well as a table above.
constexpr Slot<PvmBlock> pvm_block_slots[] = {
    {"attacks", nullptr, nested_members<PvmBlock, AttackList, &PvmBlock::attacks>},
    {"moments", nullptr, read_nested<PvmBlock, MomentsBlock, &PvmBlock::moments, moments_block_slots>},
    {"splits", nullptr, read_nested<PvmBlock, SplitsBlock, &PvmBlock::splits, splits_block_slots>},
    {"fights", nullptr, nested_list<PvmBlock, FightEntry, &PvmBlock::fights, fight_entry_slots>},
    {"deaths", nullptr, nested_list<PvmBlock, DeathEntry, &PvmBlock::deaths, death_entry_slots>},
};

// Takes the array by reference so that its length is deduced from the table itself; adding a slot
// needs no count to be changed.
template <typename T, std::size_t N>
std::span<const Slot<T>> slots(const Slot<T> (&table)[N]) {
    return {table, N};
}

}  // namespace

// This form takes a Lenient target and starts at the value itself, before it is known to be an
// object. The forms below that take the plain type read only the members of an object already
// entered.
Status FightStats::deserialize(json::Reader& r, Lenient<FightStats>& out) {
    return read_record(r, out, slots(fight_stats_slots));
}

Status FightSummary::deserialize(json::Reader& r, Lenient<FightSummary>& out) {
    return read_record(r, out, slots(fight_summary_slots));
}

Status SplitBest::deserialize(json::Reader& r, Lenient<SplitBest>& out) {
    return read_record(r, out, slots(split_best_slots));
}

Status AttackerNames::deserialize(json::Reader& r, Lenient<AttackerNames>& out) {
    return read_record(r, out, slots(attacker_names_slots));
}

// Takes the whole list, so a slot function can pass its member straight on without a list template
// around it.
Status SupplyItem::deserialize(json::Reader& r, RecordList<SupplyItem>& out) {
    return read_record_list(r, out, slots(supply_item_slots));
}

// Finds a plain value by its JSON key with a walk through the slots: "npcId" gives the address of
// npc_id. The pointer leads into this event and is good only as long as the event lives. The
// result is null for an unknown key and for "stats", which is no plain value.
const Loose* GameEvent::field(std::string_view key) const {
    for (const auto& slot : game_event_slots)
        if (slot.key == key && slot.loose) return &(this->*slot.loose);
    return nullptr;
}

Status GameEvent::deserialize(json::Reader& r, Lenient<GameEvent>& out) {
    return read_record(r, out, slots(game_event_slots));
}

// Reads members only: the caller must have entered the object. RaidSplit, RecapRow and the other
// types with a plain target have the same precondition.
Status PlayerStates::deserialize(json::Reader& r, PlayerStates& out) {
    return read_members(r, out, slots(player_states_slots));
}

Status AttackList::deserialize(json::Reader& r, AttackList& out) {
    return read_members(r, out, slots(attack_list_slots));
}

Status RaidSplit::deserialize(json::Reader& r, RaidSplit& out) { return read_members(r, out, slots(raid_split_slots)); }

Status FightReport::deserialize(json::Reader& r, FightReport& out) {
    return read_members(r, out, slots(fight_report_slots));
}

Status RecapRow::deserialize(json::Reader& r, RecapRow& out) { return read_members(r, out, slots(recap_row_slots)); }

// Unlike the readers around it, this one takes a whole list, which is why a fight's moments slot
// can call it directly.
Status Moment::deserialize(json::Reader& r, RecordList<Moment>& out) {
    return read_record_list(r, out, slots(moment_slots));
}

Status PvmBlock::deserialize(json::Reader& r, PvmBlock& out) { return read_members(r, out, slots(pvm_block_slots)); }

}  // namespace tickreel::import
