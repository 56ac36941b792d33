/*
 * Pairs each JSON key with the struct member it comes from and writes a SplitsPanel through these
 * tables. Nesting follows the member types: the panel's raids are RaidSplit records, their rooms
 * are RoomSplit records, and both can hold a SplitBest. The record_fields overloads differ only in
 * their type_identity tag, so a new key goes into the table of the struct that owns the member.
 */
#include "history/split_record.h"

namespace tickreel::splits {

using json_text::Field;
using json_text::Written;

// The tag carries just the type: the table holds member pointers, so it can be built at compile
// time without a SplitBest object.
constexpr auto record_fields(std::type_identity<SplitBest>) {
    return std::tuple{
        Field{"secs", &SplitBest::secs},
        Field{"ts", &SplitBest::ts},
        Field{"raidId", &SplitBest::raid_id},
        Field{"keptId", &SplitBest::kept_id},
    };
}

namespace {

// Each visit as a [from, to] pair.
void write_visits(json::TextWriter& w, std::string_view key, const RoomSplit& room) {
    // Visits from 1000 to 4000 and from 6000 to 9000 become "visits":[[1000,4000],[6000,9000]]; a
    // room without visits still gets the key, with an empty list.
    w.key(key);
    w.begin_array();
    for (const auto& visit : room.visits) {
        w.begin_array();
        w.i64(visit.from_ts);
        w.i64(visit.to_ts);
        w.end_array();
    }
    w.end_array();
}

}  // namespace

// RoomVisit has no table of its own, which is why visits goes through write_visits and not a
// Field.
constexpr auto record_fields(std::type_identity<RoomSplit>) {
    return std::tuple{
        Field{"name", &RoomSplit::name},
        Field{"kind", &RoomSplit::kind},
        Field{"startTs", &RoomSplit::start_ts},
        Field{"endTs", &RoomSplit::end_ts},
        Written<RoomSplit>{"visits", write_visits},
        Field{"fromTs", &RoomSplit::from_ts},
        Field{"toTs", &RoomSplit::to_ts},
        Field{"secs", &RoomSplit::secs},
        Field{"from", &RoomSplit::from},
        Field{"after", &RoomSplit::after},
        Field{"to", &RoomSplit::to},
        Field{"complete", &RoomSplit::complete},
        Field{"boss", &RoomSplit::boss},
        Field{"best", &RoomSplit::best},
        Field{"diff", &RoomSplit::diff},
    };
}

constexpr auto record_fields(std::type_identity<RaidSplit>) {
    return std::tuple{
        Field{"id", &RaidSplit::id},
        Field{"raid", &RaidSplit::raid},
        Field{"title", &RaidSplit::title},
        Field{"key", &RaidSplit::key},
        Field{"modeKnown", &RaidSplit::mode_known},
        Field{"startTs", &RaidSplit::start_ts},
        Field{"endTs", &RaidSplit::end_ts},
        Field{"left", &RaidSplit::left},
        Field{"cut", &RaidSplit::cut},
        Field{"partial", &RaidSplit::partial},
        Field{"method", &RaidSplit::method},
        Field{"completed", &RaidSplit::completed},
        Field{"kc", &RaidSplit::kc},
        Field{"kcTs", &RaidSplit::kc_ts},
        Field{"totalSecs", &RaidSplit::total_secs},
        Field{"totalFrom", &RaidSplit::total_from},
        Field{"totalBest", &RaidSplit::total_best},
        Field{"totalDiff", &RaidSplit::total_diff},
        Field{"rooms", &RaidSplit::rooms},
    };
}

constexpr auto record_fields(std::type_identity<SplitsPanel>) {
    return std::tuple{Field{"raids", &SplitsPanel::raids}, Field{"watch", &SplitsPanel::watch}};
}

void write_splits_panel(json::TextWriter& w, const SplitsPanel& panel, json_text::Figures figures) {
    json_text::write_record(w, panel, figures);
}

}  // namespace tickreel::splits
