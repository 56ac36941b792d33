// The game tables compiled into the program from data/*.tsv (cmake/embed_data.cmake writes the bodies).
// Each gives the file's bytes, unchanged; the views stay valid for the life of the process.
#pragma once

#include <string_view>

namespace tickreel::embedded {

std::string_view areas_tsv();
// Each boss table row's picture: slug, TAB, the PNG as base64 (drawn by tools/gen-boss-icons).
std::string_view boss_icons_tsv();
std::string_view item_names_tsv();
std::string_view npc_attack_anims_tsv();
std::string_view npc_names_tsv();
std::string_view prayers_tsv();
// The replay data document's ranged numbers and list caps (read by replaydata/ranges.h).
std::string_view replay_data_ranges_tsv();
std::string_view stackable_items_tsv();
std::string_view weapon_speeds_tsv();

}  // namespace tickreel::embedded
