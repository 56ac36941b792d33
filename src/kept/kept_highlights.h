// The highlight clips the auto-save rules make of game events: their titles, the item and value read
// from a "Valuable drop" title, and the clip each rule asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "clips/clips.h"
#include "state/settings/config.h"

namespace tickreel::kept {

// A moment worth a highlight clip: its window and focus in Unix ms.
struct Highlight {
    std::string title;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t focus_ms = 0;
    clips::HighlightKind kind = clips::HighlightKind::drop;
};

// "{name} {short value}" ("Drop 250K", "Twisted bow 1.5B"); the name alone without a value above 0. An
// empty name is "Valuable drop".
std::string drop_title(std::string_view name, std::optional<std::uint64_t> value);
// "{category} {title}", or the category alone when the title is empty.
std::string highlight_title(std::string_view category, std::string_view title);
// "Item (1,234,567 coins)" → ("Item", 1234567); a text without a readable value in parentheses comes
// back whole without one.
std::optional<std::pair<std::string, std::optional<std::int64_t>>> split_item_value(
    std::optional<std::string_view> text);
// The drop highlight around `t` when `worth` holds.
std::optional<Highlight> make_valuable_drop_keep(bool worth, std::int64_t t, std::string_view name,
                                                 std::optional<std::uint64_t> value);
// The fight time as a PB title shows it: "1h02m03s", "12m05s", "3m05.2s", "42.3s".
std::string fight_time_text(double secs);

// The highlight clip an event of type "loot", "drop", "highlight" or "boss_kc" asks for under
// `settings`, timed `t`; none for every other event.
std::optional<Highlight> highlight_for_event(const nlohmann::json& event, std::int64_t t,
                                             const state::Config& settings);

}  // namespace tickreel::kept
