/*
 * Checks the limits on list lengths when replay data is read. caps() gives a table in which an
 * entry names a list, its cap and a function that builds a document part with n entries and reads
 * it. The first test runs these functions at the cap, where reading must succeed, and at one more,
 * where it must fail with a set message. The second test covers values that should be lists but
 * aren't. outcome() turns results of different types into one text, so that the table can hold
 * them alike.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "replaydata/attacks.h"
#include "replaydata/deaths.h"
#include "replaydata/drawings.h"
#include "replaydata/fights.h"
#include "replaydata/moments.h"
#include "replaydata/splits.h"
#include "replaydata/states.h"

namespace tickreel::replaydata {
namespace {

// The entries are null unless a caller passes another value. A null entry doesn't make a reading
// fail, as the tests at the cap show, so the length alone decides the outcome.
Value list_of(std::size_t n, const Value& entry = nullptr) { return Value(Value::array_t(n, entry)); }

// The text a reading fails with, or "read".
template <typename R>
std::string outcome(const R& result) {
    // R needs a test for success and an error() with a message; the value that was read is
    // dropped.
    return result ? "read" : result.error().message;
}

struct Cap {
    // Also part of the expected error text, "too many " + what, so it must match the reader's own
    // wording to the letter.
    std::string what;
    std::size_t cap;
    // Reads a document part whose capped list holds n entries.
    std::function<std::string(ReadContext&, std::size_t n)> read;
};

// Members are set one by one by key, so the result is an object even with no members, and a key
// given twice would keep its last value.
Value object(std::initializer_list<std::pair<const std::string, Value>> members) {
    Value v = Value::object();
    for (const auto& [k, m] : members) v[k] = m;
    return v;
}

std::vector<Cap> caps() {
    // The lambdas that use this capture it by copy with [=], since they are returned inside the
    // table and run after caps() has ended. A capture by reference would dangle.
    auto row_reader = [](ReadContext& ctx, const Value& row) { return outcome(read_recap_rows(ctx, row)); };
    return {
        {"states.prayers entries", 10'000,
         [](ReadContext& ctx, std::size_t n) {
             // This cap is on the list of states, whose null entries here stand for no prayers at
             // all; the next entry caps the names inside a single state.
             return outcome(read_state_list(ctx, object({{"prayers", list_of(n)}}), "prayers", 3, read_active_prayers));
         }},
        {"active prayers", 40,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_active_prayers(ctx, Value::array({0, list_of(n, "Piety"), nullptr}), 0));
         }},
        {"worn items", 12,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_worn_items(ctx, Value::array({0, list_of(n)}), 0));
         }},
        {"inventory items", 28,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_inventory(ctx, Value::array({0, list_of(n)}), 0));
         }},
        {"inventory slots", 28,
         [](ReadContext& ctx, std::size_t n) {
             // The item holds slot 0 n times over. Repeats aren't refused at 28, so the cap counts
             // entries and not distinct slots.
             Value item = object({{"id", 1}, {"qty", 1}, {"slots", list_of(n, 0)}});
             return outcome(read_inventory(ctx, Value::array({0, Value::array({item})}), 0));
         }},
        {"drawings", 300,
         [](ReadContext& ctx, std::size_t n) {
             // This reader takes a vector of values instead of one list value; default-made values
             // fill it to the length wanted.
             std::vector<Value> drawings(n);
             return outcome(read_drawings(ctx, drawings, 0));
         }},
        {"death recaps", 100,
         [](ReadContext& ctx, std::size_t n) { return outcome(read_death_recaps(ctx, list_of(n))); }},
        {"ticks in one death recap", 30,
         [](ReadContext& ctx, std::size_t n) {
             // To reach an inner list, the outer ones hold a single entry, which keeps them far
             // below their own caps, so the error can come from the inner list alone.
             Value recap = object({{"death", Value::object()}, {"rows", list_of(n)}});
             return outcome(read_death_recaps(ctx, Value::array({object({{"ts", -1e12}, {"recap", recap}})})));
         }},
        {"hits on one tick", 20,
         [=](ReadContext& ctx, std::size_t n) {
             return row_reader(ctx, object({{"hits", list_of(n)}}));
         }},
        {"NPC attacks on one tick", 20,
         [=](ReadContext& ctx, std::size_t n) {
             return row_reader(ctx, object({{"attacks", list_of(n)}}));
         }},
        {"food and potions on one tick", 20,
         [=](ReadContext& ctx, std::size_t n) {
             return row_reader(ctx, object({{"consumed", list_of(n)}}));
         }},
        {"names for one attacker", 20,
         [=](ReadContext& ctx, std::size_t n) {
             return row_reader(ctx, object({{"from", object({{"names", list_of(n)}})}}));
         }},
        {"raids", 20,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_raids(ctx, object({{"raids", list_of(n)}})));
         }},
        {"watched NPCs", 200,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_raids(ctx, object({{"watch", list_of(n)}})));
         }},
        {"rooms in one raid", 40, [](ReadContext& ctx, std::size_t n) { return outcome(read_rooms(ctx, list_of(n))); }},
        {"visits to one room", 100,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_rooms(ctx, Value::array({object({{"visits", list_of(n)}})})));
         }},
        {"boss attacks", 20'000,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_attacks(ctx, object({{"attacks", list_of(n)}})));
         }},
        {"prayer bands", 20'000,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_attacks(ctx, object({{"prayers", list_of(n)}})));
         }},
        {"fights with moments", 1000,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_moment_fights(ctx, object({{"fights", list_of(n)}})));
         }},
        {"moments in one fight", 100,
         [](ReadContext& ctx, std::size_t n) {
             Value fight = object({{"name", ""}, {"moments", list_of(n)}});
             return outcome(read_moment_fights(ctx, object({{"fights", Value::array({fight})}})));
         }},
        {"hits in one big hit", 20,
         [](ReadContext& ctx, std::size_t n) {
             // The hit carries its other members too, and `hits` holds numbers instead of nulls,
             // so the two readings differ in length alone.
             Value hit = object({{"kind", "hit"}, {"tick", 1}, {"ts", 0}, {"rank", 1}, {"hits", list_of(n, 5)}});
             return outcome(read_moments(ctx, hit));
         }},
        {"fight reports", 1000,
         [](ReadContext& ctx, std::size_t n) { return outcome(read_fight_reports(ctx, list_of(n))); }},
        {"weapons in one fight", 20,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_fight_report(ctx, object({{"uptime", object({{"weapons", list_of(n)}})}})));
         }},
        {"food and potions in one fight", 100,
         [](ReadContext& ctx, std::size_t n) {
             return outcome(read_fight_report(ctx, object({{"supplies", object({{"items", list_of(n)}})}})));
         }},
    };
}

TEST(ReaderCaps, AListAtItsCapIsReadAndOneMoreFails) {
    for (const auto& c : caps()) {
        // Both readings share one context. The message expected for the second gives cap + 1 and
        // not the sum of the two, so a cap applies to one list and isn't used up across readings.
        auto ctx = ReadContext::for_clip(0, 60);
        EXPECT_EQ(c.read(ctx, c.cap), "read") << c.what;
        EXPECT_EQ(c.read(ctx, c.cap + 1),
                  "too many " + c.what + " (" + std::to_string(c.cap + 1) + "; at most " + std::to_string(c.cap) + ")")
            << c.what;
    }
}

TEST(ReaderCaps, ARequiredListThatIsNoListFails) {
    auto ctx = ReadContext::for_clip(0, 60);
    // A number, an object and a string are tried in place of a list. The state list's message also
    // names its key, as states.spec.
    EXPECT_EQ(outcome(read_state_list(ctx, object({{"spec", 5}}), "spec", 2, read_spec_energy)),
              "the states.spec entries aren't a list");
    EXPECT_EQ(outcome(read_death_recaps(ctx, Value::object())), "the death recaps aren't a list");
    EXPECT_EQ(outcome(read_fight_reports(ctx, Value("x"))), "the fight reports aren't a list");
    // A value of the wrong kind fails its whole reading, so it must not be counted as a skipped
    // entry as well.
    EXPECT_EQ(ctx.skipped, 0u);
}

}  // namespace
}  // namespace tickreel::replaydata
