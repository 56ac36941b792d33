/*
 * Holds the rooms of three raids as constant tables and answers questions about them: which raid a
 * name means, which room comes last, and whether an NPC belongs to a raid room. The rows are spans
 * over the arrays above them, so nothing is copied and they stay valid for the whole run. NPC and
 * raid names are stored in the form `name_key` makes, and text from outside has to go through it
 * before it is compared. The list of all NPC keys is gathered from the tables on first use.
 */
#include "game/raid_rooms.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace tickreel::game {

namespace {

using Keys = std::span<const std::string_view>;
using Regions = std::span<const std::int64_t>;

constexpr std::array<std::int64_t, 2> kMaidenRegions = {12613, 12869};
constexpr std::array<std::int64_t, 1> kBloatRegions = {13125};
constexpr std::array<std::int64_t, 1> kNylocasRegions = {13122};
constexpr std::array<std::int64_t, 2> kSotetsegRegions = {13123, 13379};
constexpr std::array<std::int64_t, 1> kXarpusRegions = {12612};
constexpr std::array<std::int64_t, 1> kVerzikRegions = {12611};
// Keys are written as `name_key` gives them, without spaces or a leading "The": "The Maiden of
// Sugadinti" becomes "maidenofsugadinti". A key spelled any other way would never match.
constexpr std::array<std::string_view, 1> kMaiden = {"maidenofsugadinti"};
constexpr std::array<std::string_view, 1> kBloat = {"pestilentbloat"};
constexpr std::array<std::string_view, 1> kNylocas = {"nylocasvasilias"};
constexpr std::array<std::string_view, 1> kSotetseg = {"sotetseg"};
constexpr std::array<std::string_view, 1> kXarpus = {"xarpus"};
constexpr std::array<std::string_view, 1> kVerzik = {"verzikvitur"};

// Row order matters: the last row is what `final_room` returns. The two key columns are the NPCs
// that show the room and those for its end, here the same.
constexpr std::array<RaidRoom, 6> kTheatre = {{
    {"Maiden", kMaidenRegions, kMaiden, kMaiden, RoomKind::boss},
    {"Bloat", kBloatRegions, kBloat, kBloat, RoomKind::boss},
    {"Nylocas", kNylocasRegions, kNylocas, kNylocas, RoomKind::boss},
    {"Sotetseg", kSotetsegRegions, kSotetseg, kSotetseg, RoomKind::boss},
    {"Xarpus", kXarpusRegions, kXarpus, kXarpus, RoomKind::boss},
    {"Verzik", kVerzikRegions, kVerzik, kVerzik, RoomKind::boss},
}};

// Keys are compared whole, so "tekton" doesn't cover "tektonenraged" and each form needs its own
// entry.
constexpr std::array<std::string_view, 2> kTekton = {"tekton", "tektonenraged"};
constexpr std::array<std::string_view, 1> kVasa = {"vasanistirio"};
// Either NPC shows this room, but the end list below names the portal alone, so Vespula is not
// among its end keys.
constexpr std::array<std::string_view, 2> kVespulaShow = {"vespula", "abyssalportal"};
constexpr std::array<std::string_view, 1> kVespulaEnd = {"abyssalportal"};
constexpr std::array<std::string_view, 1> kMuttadiles = {"muttadile"};
constexpr std::array<std::string_view, 1> kVanguards = {"vanguard"};
constexpr std::array<std::string_view, 1> kIceDemon = {"icedemon"};
constexpr std::array<std::string_view, 1> kShamans = {"lizardmanshaman"};
constexpr std::array<std::string_view, 1> kMystics = {"skeletalmystic"};
constexpr std::array<std::string_view, 1> kGuardians = {"guardian"};
constexpr std::array<std::string_view, 2> kRope = {"deathlymage", "deathlyranger"};
// The claws help to show the room, while the end list holds just the head.
constexpr std::array<std::string_view, 3> kOlmShow = {"greatolm", "greatolmleftclaw", "greatolmrightclaw"};
constexpr std::array<std::string_view, 1> kOlmEnd = {"greatolm"};

// These rooms list no regions, so the NPC keys are all this table offers for telling them apart.
constexpr std::array<RaidRoom, 11> kChambers = {{
    {"Tekton", {}, kTekton, kTekton, RoomKind::boss},
    {"Vasa", {}, kVasa, kVasa, RoomKind::boss},
    {"Vespula", {}, kVespulaShow, kVespulaEnd, RoomKind::boss},
    {"Muttadiles", {}, kMuttadiles, kMuttadiles, RoomKind::boss},
    {"Vanguards", {}, kVanguards, kVanguards, RoomKind::boss},
    {"Ice demon", {}, kIceDemon, kIceDemon, RoomKind::boss},
    {"Shamans", {}, kShamans, kShamans, RoomKind::boss},
    {"Mystics", {}, kMystics, kMystics, RoomKind::boss},
    {"Guardians", {}, kGuardians, kGuardians, RoomKind::boss},
    {"Rope", {}, kRope, kRope, RoomKind::boss},
    {"Olm", {}, kOlmShow, kOlmEnd, RoomKind::boss},
}};

constexpr std::array<std::int64_t, 1> kNexusRegions = {14160};
constexpr std::array<std::int64_t, 1> kCrondisRegions = {15698};
constexpr std::array<std::int64_t, 1> kZebakRegions = {15700};
constexpr std::array<std::int64_t, 1> kScabarasRegions = {14162};
constexpr std::array<std::int64_t, 1> kKephriRegions = {14164};
constexpr std::array<std::int64_t, 1> kApmekenRegions = {15186};
constexpr std::array<std::int64_t, 1> kBabaRegions = {15188};
constexpr std::array<std::int64_t, 1> kHetRegions = {14674};
constexpr std::array<std::int64_t, 1> kAkkhaRegions = {14676};
constexpr std::array<std::int64_t, 2> kWardensRegions = {15184, 15696};
constexpr std::array<std::string_view, 1> kZebak = {"zebak"};
constexpr std::array<std::string_view, 1> kKephri = {"kephri"};
constexpr std::array<std::string_view, 1> kBaba = {"baba"};
constexpr std::array<std::string_view, 1> kAkkha = {"akkha"};
// The possessive "s" stays, as `name_key` drops only the apostrophe: "Tumeken's Warden" gives
// "tumekenswarden".
constexpr std::array<std::string_view, 2> kWardens = {"tumekenswarden", "elidiniswarden"};

// The hub and the puzzles have regions but no NPC keys, so they add nothing to the list that
// `shows_raid_room` searches.
constexpr std::array<RaidRoom, 10> kTombs = {{
    {"Nexus", kNexusRegions, {}, {}, RoomKind::hub},
    {"Crondis puzzle", kCrondisRegions, {}, {}, RoomKind::puzzle},
    {"Zebak", kZebakRegions, kZebak, kZebak, RoomKind::boss},
    {"Scabaras puzzle", kScabarasRegions, {}, {}, RoomKind::puzzle},
    {"Kephri", kKephriRegions, kKephri, kKephri, RoomKind::boss},
    {"Apmeken puzzle", kApmekenRegions, {}, {}, RoomKind::puzzle},
    {"Ba-Ba", kBabaRegions, kBaba, kBaba, RoomKind::boss},
    {"Het puzzle", kHetRegions, {}, {}, RoomKind::puzzle},
    {"Akkha", kAkkhaRegions, kAkkha, kAkkha, RoomKind::boss},
    {"Wardens", kWardensRegions, kWardens, kWardens, RoomKind::boss},
}};

// A raid's number must be its position plus one, because `raid` finds it by index. The second
// column is the start of the raid's name in `name_key` form.
constexpr std::array<Raid, 3> kRaids = {{
    {1, "theatreofblood", "Theatre of Blood", kTheatre},
    {2, "chambersofxeric", "Chambers of Xeric", kChambers},
    {3, "tombsofamascut", "Tombs of Amascut", kTombs},
}};

// Walks raids and rooms in table order. The views point at string constants, so the list can
// outlive the walk.
std::vector<std::string_view> all_show_keys() {
    std::vector<std::string_view> keys;
    for (const auto& r : kRaids)
        for (const auto& room : r.rooms) keys.insert(keys.end(), room.show_keys.begin(), room.show_keys.end());
    return keys;
}

}  // namespace

// A kind without its own case is called "boss", so a new kind needs a case here.
std::string_view room_kind_word(RoomKind kind) {
    switch (kind) {
        case RoomKind::puzzle:
            return "puzzle";
        case RoomKind::hub:
            return "hub";
        default:
            return "boss";
    }
}

std::span<const Raid> raids() { return kRaids; }
// Counts from 1: `raid(1)` is the Theatre of Blood. With 0 the index wraps to a huge value, and
// with 4 it is one past the end; `at` throws for both.
const Raid& raid(int number) { return kRaids.at(static_cast<std::size_t>(number - 1)); }
// The last row of a table is its final room: Verzik, Olm and Wardens. A room added after them
// would take that place.
const RaidRoom& final_room(const Raid& r) { return r.rooms.back(); }

// Like the boss key, but it also knows the no-break space, and it keeps a trailing "s".
std::string name_key(std::string_view text) {
    const std::string lowered = text::lower_for_ascii_match(text::trim(text));
    std::string spaced;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        // The two bytes of a UTF-8 no-break space become one plain space, and the extra step skips
        // the second byte. Without this, "The" and "Great Olm" joined by such a space would give
        // "thegreatolm", not "greatolm". At the last character `compare` looks at just the one
        // byte left.
        if (lowered.compare(i, 2, "\xc2\xa0") == 0) {
            spaced += ' ';
            ++i;
        } else {
            spaced += lowered[i];
        }
    }
    std::string_view rest = spaced;
    if (rest.starts_with("the ")) rest.remove_prefix(4);
    std::string key;
    for (char c : rest)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
    return key;
}

std::optional<int> raid_of_name(std::string_view name) {
    const std::string key = name_key(name);
    for (const auto& r : kRaids)
        if (key.starts_with(r.key)) return r.number;
    return std::nullopt;
}

// Expects a key from `name_key`; the raw name "Great Olm" is not found. Claws and portals count
// too, as the show keys are searched, not the end keys.
bool shows_raid_room(std::string_view key) {
    const auto keys = raid_room_npc_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::span<const std::string_view> raid_room_npc_keys() {
    // Built once, on the first call, and never changed, so the returned span stays valid after the
    // call. C++ makes other threads wait while the first one builds it.
    static const std::vector<std::string_view> keys = all_show_keys();
    return keys;
}

}  // namespace tickreel::game
