// Who dealt the damage the player took on a game tick: the NPC attacks whose hit can land on it, narrowed
// by the overhead prayer, else the NPCs that were targeting the player; and the verdict on the prayer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "pvm/lookups.h"

namespace tickreel::pvm {

struct AttackerNames {
    std::vector<std::string> names;  // not empty, each once
    bool by_attack = true;           // basis "attack"; else "targeting"
};

struct Attackers {
    AttackerNames from;
    std::optional<std::string> style;  // shared by every kept attack; never with "targeting"
};

std::optional<Attackers> npc_attacks(const EventIndex& index, std::int64_t tick, std::int64_t at_ms,
                                     std::int64_t from_ms, std::int64_t to_ms);

// "from": null, or {"basis", "names"}.
void write_from(json::TextWriter& w, const std::optional<AttackerNames>& from);

// The style the overhead prayer of a "prayers" event protects from: "ranged", "magic" or "melee".
std::optional<std::string_view> protected_style(const Event* prayers);
// "right" or "wrong" for a protection prayer and a style; "none" without a protection prayer; none without
// a prayers event or a style.
std::optional<std::string_view> verdict(const Event* prayers, const std::optional<std::string>& style);

}  // namespace tickreel::pvm
