// The raid splits' reading of recorded events, from a JSON object and from a saved replay's members alike.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "history/split_events.h"

namespace tickreel::splits {
namespace {

using nlohmann::json;

// Every field of the reading, so that two readings compare as texts.
std::string shown(const std::optional<SplitEvent>& e) {
    // An event that isn't read at all is told apart from one that is read with fields missing,
    // which show as "-".
    if (!e) return "none";
    auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    return fmt::format(
        "kind {} ts {} tick {} region {} kc {} duration {} encounter {} name {} boss {} resumed {} in {}",
        static_cast<int>(e->kind), e->ts, opt(e->tick), opt(e->region_id), opt(e->kc), opt(e->duration),
        opt(e->encounter), opt(e->name), opt(e->boss), e->resumed, opt(e->in_instance));
}

// A JSON object hands out its members sorted by key and holds each key once. This covers the same
// values as the object form, but repeats and other orders need a test of their own.
std::vector<std::pair<std::string, json>> members(const json& event) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& [key, value] : event.items()) out.emplace_back(key, value);
    return out;
}

// A value of the wrong type is dropped on its own and the event stays. A bad time or an unwanted
// type drops the whole event, since a split can't be placed without them.
TEST(SplitEvents, EachValueIsKeptOnlyWhenItIsOfItsKind) {
    // The kind is printed as the enum's number, so reordering SplitKind breaks these texts. A tick
    // of 7.0 and a region in quotes are dropped, as are an empty name and a duration of zero or
    // less. For `resumed`, 1 isn't true. A chest takes its boss from its name, which here replaces
    // "Olm". The time must be a whole number above zero: 0, -5 and 5.0 are refused.
    const struct {
        json event;
        std::string reading;
    } cases[] = {
        {{{"type", "npc_kill"}, {"ts", 5}, {"tick", 7}, {"name", "Xarpus"}},
         "kind 3 ts 5 tick 7 region - kc - duration - encounter - name Xarpus boss - resumed false in -"},
        {{{"type", "npc_death"}, {"ts", 5}, {"tick", 7.0}, {"regionId", "12612"}, {"name", ""}},
         "kind 3 ts 5 tick - region - kc - duration - encounter - name - boss - resumed false in -"},
        {{{"type", "chest"}, {"ts", 5}, {"name", "Chambers of Xeric"}, {"boss", "Olm"}, {"kc", 9}},
         "kind 5 ts 5 tick - region - kc 9 duration - encounter - name Chambers of Xeric boss Chambers of Xeric "
         "resumed false in -"},
        {{{"type", "boss_kc"}, {"ts", 5}, {"name", "x"}, {"duration", 0}},
         "kind 4 ts 5 tick - region - kc - duration - encounter - name x boss - resumed false in -"},
        {{{"type", "boss_kc"}, {"ts", 5}, {"boss", "Theatre of Blood"}, {"duration", 1500}},
         "kind 4 ts 5 tick - region - kc - duration 1500 encounter - name - boss Theatre of Blood resumed false in -"},
        {{{"type", "boss_kc"}, {"ts", 5}, {"duration", -3.5}},
         "kind 4 ts 5 tick - region - kc - duration - encounter - name - boss - resumed false in -"},
        {{{"type", "instance"}, {"ts", 5}, {"inInstance", false}, {"resumed", true}, {"encounter", "Tombs"}},
         "kind 0 ts 5 tick - region - kc - duration - encounter Tombs name - boss - resumed true in false"},
        {{{"type", "region"}, {"ts", 5}, {"regionId", 13125}, {"resumed", 1}, {"inInstance", "yes"}},
         "kind 1 ts 5 tick - region 13125 kc - duration - encounter - name - boss - resumed false in -"},
        {{{"type", "room_start"}, {"ts", 5}},
         "kind 2 ts 5 tick - region - kc - duration - encounter - name - boss - "
         "resumed false in -"},
        {{{"type", "npc_kill"}, {"ts", 0}}, "none"},
        {{{"type", "npc_kill"}, {"ts", 5.0}}, "none"},
        {{{"type", "npc_kill"}, {"ts", -5}}, "none"},
        {{{"type", "npc_attack"}, {"ts", 5}}, "none"},
        {{{"ts", 5}}, "none"},
    };
    for (const auto& c : cases) {
        // Both readers must give the same text, so a rule changed in one of them alone fails here.
        EXPECT_EQ(shown(split_event_of_object(c.event)), c.reading) << c.event;
        const auto fields = members(c.event);
        EXPECT_EQ(shown(split_event_of_fields(fields)), c.reading) << c.event << " as members";
    }
}

// The later `type` of "x" would make the event unreadable if it counted, and the later `ts` and
// `name` would change it. The list form can hold such repeats, unlike a parsed JSON object.
TEST(SplitEvents, AMemberGivenTwiceCountsByItsFirstOccurrence) {
    const std::vector<std::pair<std::string, json>> fields = {{"type", "npc_kill"},     {"ts", 5}, {"name", "Xarpus"},
                                                              {"name", "Verzik Vitur"}, {"ts", 9}, {"type", "x"}};
    const auto read = split_event_of_fields(fields);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ts, 5);
    EXPECT_EQ(read->name, "Xarpus");
    // The key is the name in lower case, taken from the first name as well.
    EXPECT_EQ(npc_key(*read), "xarpus");
}

}  // namespace
}  // namespace tickreel::splits
