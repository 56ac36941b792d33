#include "game/raid_rooms.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace tickreel::game {

namespace {

constexpr std::array<std::string_view, 28> kRoomNpcKeys = {
    "maidenofsugadinti",
    "pestilentbloat",
    "nylocasvasilias",
    "sotetseg",
    "xarpus",
    "verzikvitur",
    "tekton",
    "tektonenraged",
    "vasanistirio",
    "vespula",
    "abyssalportal",
    "muttadile",
    "vanguard",
    "icedemon",
    "lizardmanshaman",
    "skeletalmystic",
    "guardian",
    "deathlymage",
    "deathlyranger",
    "greatolm",
    "greatolmleftclaw",
    "greatolmrightclaw",
    "zebak",
    "kephri",
    "baba",
    "akkha",
    "tumekenswarden",
    "elidiniswarden",
};

}  // namespace

std::string name_key(std::string_view text) {
    std::string lowered;
    for (char c : text::trim(text)) {
        lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string spaced;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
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

bool shows_raid_room(std::string_view key) {
    return std::find(kRoomNpcKeys.begin(), kRoomNpcKeys.end(), key) != kRoomNpcKeys.end();
}

std::span<const std::string_view> raid_room_npc_keys() { return kRoomNpcKeys; }

}  // namespace tickreel::game
