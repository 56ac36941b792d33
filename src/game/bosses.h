// Boss names and icon slugs: the embedded boss table (slug and display name of every boss and activity
// the program knows), the table of other names for some of them, and the loose matching between
// the names the game and its plugins write and those rows.
//
// The rows' pictures live with the boss icon route; here the table holds only slugs and names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tickreel::game {

struct BossRow {
    std::string_view slug;  // lower-case ASCII letters, digits and "-"
    std::string_view name;  // as the game writes it
};

// The 71 rows in table order.
std::span<const BossRow> boss_table();

// Lower-cased; a leading "the " dropped; only a-z and 0-9 kept; then one trailing "s" dropped.
std::string loose_key(std::string_view name);

// The key saved replays and fights are grouped by: trimmed, lower-cased, a leading "the " dropped, only
// a-z and 0-9 kept; it may be empty. Unlike the loose key, a trailing "s" stays.
std::string boss_key(std::string_view name);

// The slug of a table row (a constant), matched by loose key exactly, else by the longest row name whose
// loose key begins the name's; nothing when no row fits or the name's loose key is empty.
std::optional<std::string_view> boss_slug(std::string_view name);

// True for the three raids in any mode: a slug that starts with one of theirs.
bool is_raid_slug(std::string_view slug);

// True for the raids (any mode) and the other runs whose kill time counts from entering the instance.
bool is_run_slug(std::string_view slug);

}  // namespace tickreel::game
