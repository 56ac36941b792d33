/*
 * Turns the names players and plugins see into icon slugs, and sorts slugs into raids and timed
 * runs. Names are compared by keys stripped of case, punctuation and a leading "the ", so small
 * differences in spelling don't matter. `boss_slug` tries the aliases for an exact key, then the
 * boss table, and falls back to the longest known name that begins the given one. The tables are
 * constants, so returned slugs and rows stay valid for the whole run.
 */
#include "game/bosses.h"

#include <array>

#include "base/text.h"

namespace tickreel::game {
namespace {

// The size must match the rows. A larger number would leave blank rows at the end, and a blank
// name's empty key begins every other key, so unknown names would get an empty slug.
constexpr std::array<BossRow, 71> kBosses{{
    {"abyssal-sire", "Abyssal Sire"},
    {"alchemical-hydra", "Alchemical Hydra"},
    {"amoxliatl", "Amoxliatl"},
    {"araxxor", "Araxxor"},
    {"artio", "Artio"},
    {"barrows-chests", "Barrows Chests"},
    {"brutus", "Brutus"},
    {"bryophyta", "Bryophyta"},
    {"callisto", "Callisto"},
    {"calvarion", "Calvar'ion"},
    {"cerberus", "Cerberus"},
    {"chambers-of-xeric", "Chambers of Xeric"},
    {"chambers-of-xeric-challenge-mode", "Chambers of Xeric: Challenge Mode"},
    {"chaos-elemental", "Chaos Elemental"},
    {"chaos-fanatic", "Chaos Fanatic"},
    {"commander-zilyana", "Commander Zilyana"},
    {"corporeal-beast", "Corporeal Beast"},
    {"crazy-archaeologist", "Crazy Archaeologist"},
    {"dagannoth-prime", "Dagannoth Prime"},
    {"dagannoth-rex", "Dagannoth Rex"},
    {"dagannoth-supreme", "Dagannoth Supreme"},
    {"deranged-archaeologist", "Deranged Archaeologist"},
    {"doom-of-mokhaiotl", "Doom of Mokhaiotl"},
    {"duke-sucellus", "Duke Sucellus"},
    {"general-graardor", "General Graardor"},
    {"giant-mole", "Giant Mole"},
    {"grotesque-guardians", "Grotesque Guardians"},
    {"hespori", "Hespori"},
    {"kalphite-queen", "Kalphite Queen"},
    {"king-black-dragon", "King Black Dragon"},
    {"kraken", "Kraken"},
    {"kreearra", "Kree'Arra"},
    {"kril-tsutsaroth", "K'ril Tsutsaroth"},
    {"lunar-chests", "Lunar Chests"},
    {"mad-angel", "Mad Angel"},
    {"maggot-king", "Maggot King"},
    {"mimic", "Mimic"},
    {"nex", "Nex"},
    {"nightmare", "Nightmare"},
    {"phosanis-nightmare", "Phosani's Nightmare"},
    {"obor", "Obor"},
    {"phantom-muspah", "Phantom Muspah"},
    {"sarachnis", "Sarachnis"},
    {"scorpia", "Scorpia"},
    {"scurrius", "Scurrius"},
    {"shellbane-gryphon", "Shellbane Gryphon"},
    {"skotizo", "Skotizo"},
    {"sol-heredit", "Sol Heredit"},
    {"spindel", "Spindel"},
    {"tempoross", "Tempoross"},
    {"the-gauntlet", "The Gauntlet"},
    {"the-corrupted-gauntlet", "The Corrupted Gauntlet"},
    {"the-hueycoatl", "The Hueycoatl"},
    {"the-leviathan", "The Leviathan"},
    {"the-royal-titans", "The Royal Titans"},
    {"the-whisperer", "The Whisperer"},
    {"theatre-of-blood", "Theatre of Blood"},
    {"theatre-of-blood-hard-mode", "Theatre of Blood: Hard Mode"},
    {"thermonuclear-smoke-devil", "Thermonuclear Smoke Devil"},
    {"tombs-of-amascut", "Tombs of Amascut"},
    {"tombs-of-amascut-expert", "Tombs of Amascut: Expert Mode"},
    {"tzkal-zuk", "TzKal-Zuk"},
    {"tztok-jad", "TzTok-Jad"},
    {"vardorvis", "Vardorvis"},
    {"venenatis", "Venenatis"},
    {"vetion", "Vet'ion"},
    {"vorkath", "Vorkath"},
    {"wintertodt", "Wintertodt"},
    {"yama", "Yama"},
    {"zalcano", "Zalcano"},
    {"zulrah", "Zulrah"},
}};

struct BossAlias {
    std::string_view name;
    std::string_view slug;  // the slug of a boss table row
};

// These are needed where the table's own name doesn't begin the given one: "Barrows" has the key
// "barrow", which is shorter than "barrowschest" and so can't match that row by prefix.
constexpr std::array<BossAlias, 9> kAliases{{
    {"Barrows", "barrows-chests"},
    {"Moons of Peril", "lunar-chests"},
    {"Fortis Colosseum", "sol-heredit"},
    {"Colosseum", "sol-heredit"},
    {"Inferno", "tzkal-zuk"},
    {"Fight Caves", "tztok-jad"},
    {"Corrupted Hunllef", "the-corrupted-gauntlet"},
    {"Crystalline Hunllef", "the-gauntlet"},
    {"Tombs of Amascut Entry Mode", "tombs-of-amascut"},
}};

// Matched as prefixes, so "theatre-of-blood-hard-mode" needs no entry of its own.
constexpr std::array<std::string_view, 3> kRunPrefixes{"chambers-of-xeric", "theatre-of-blood", "tombs-of-amascut"};
// Matched whole, which is why both gauntlets are listed.
constexpr std::array<std::string_view, 7> kRunSlugs{
    "tzkal-zuk",    "tztok-jad",     "sol-heredit", "the-gauntlet", "the-corrupted-gauntlet",
    "lunar-chests", "barrows-chests"};

// Walks one table, keeping the longest row whose loose key begins `key`; true when a row matched exactly.
struct SlugSearch {
    // A reference: the key must outlive the search.
    const std::string& key;
    std::optional<std::string_view> exact;
    std::optional<std::string_view> best;
    std::size_t best_len = 0;

    bool consider(std::string_view name, std::string_view slug) {
        const std::string row = loose_key(name);
        if (row == key) {
            exact = slug;
            return true;
        }
        // Length decides, not table order: "tombsofamascutexpertmodeteam" begins with both
        // "tombsofamascut" (14) and "tombsofamascutexpertmode" (24), and the expert row wins. Rows
        // of equal length leave the earlier one in place.
        if (key.starts_with(row) && (!best || row.size() > best_len)) {
            best = slug;
            best_len = row.size();
        }
        return false;
    }
};

}  // namespace

std::span<const BossRow> boss_table() { return kBosses; }

namespace {

// Lower-cased, a leading "the " dropped, only a-z and 0-9 kept.
std::string letters_and_digits_key(std::string_view name) {
    std::string lower = text::lower_for_ascii_match(name);
    std::string_view rest = lower;
    if (rest.size() >= 4 && rest.starts_with("the ")) {
        rest.remove_prefix(4);
    }
    std::string key;
    for (char c : rest) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            key.push_back(c);
        }
    }
    return key;
}

}  // namespace

std::string loose_key(std::string_view name) {
    std::string key = letters_and_digits_key(name);
    // Lets singular and plural meet: "Barrows Chest" and "Barrows Chests" both give
    // "barrowschest". Table names pass through here too, so both sides lose the same letter.
    if (!key.empty() && key.back() == 's') {
        key.pop_back();
    }
    return key;
}

// Trimmed first, because a space in front would hide the leading "the " from the key function.
std::string boss_key(std::string_view name) { return letters_and_digits_key(text::trim(name)); }

std::optional<std::string_view> boss_slug(std::string_view name) {
    const std::string key = loose_key(name);
    // Reached by punctuation alone, and also by a lone "s", whose one letter is dropped.
    if (key.empty()) {
        return std::nullopt;
    }
    // Exact aliases come first, so another name's full match is settled before a prefix can be
    // considered.
    for (const BossAlias& alias : kAliases) {
        if (loose_key(alias.name) == key) {
            return alias.slug;
        }
    }
    SlugSearch search{key};
    for (const BossRow& row : kBosses) {
        if (search.consider(row.name, row.slug)) {
            return search.exact;
        }
    }
    // The same search goes on with the best match so far, so the longest prefix wins across both
    // tables. "Inferno wave 69" finds nothing in the boss table but begins with the alias
    // "Inferno", giving "tzkal-zuk".
    for (const BossAlias& alias : kAliases) {
        if (search.consider(alias.name, alias.slug)) {
            return search.exact;
        }
    }
    // Still empty when no name in either table begins the key.
    return search.best;
}

bool is_raid_slug(std::string_view slug) {
    for (std::string_view prefix : kRunPrefixes) {
        if (slug.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Takes a slug as `boss_slug` returns it; a display name such as "The Gauntlet" would not match.
bool is_run_slug(std::string_view slug) {
    if (is_raid_slug(slug)) {
        return true;
    }
    for (std::string_view run : kRunSlugs) {
        if (slug == run) {
            return true;
        }
    }
    return false;
}

}  // namespace tickreel::game
