// The value tests of replay data from outside: the check context every section check shares, the number
// rules, the text cleaner and the small record filters. Each test takes one loose value and gives the kept
// value or nothing; none of them counts or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "import/bounded.h"
#include "import/records.h"
#include "replaydata/checked.h"

namespace tickreel::import {

inline constexpr double earliest_entry_ms = -10'800'000;
inline constexpr double later_than_clip_ms = 600'000;
inline constexpr std::int64_t largest_tick = 2'147'483'647;
inline constexpr std::int64_t largest_count = 1'000'000'000;

// A section check's result, or the sentence that refuses the whole read.
template <typename T>
using Checked = std::expected<T, std::string>;

// What the events check and every section check of one document share: the entries left out so far and
// the time window, in ms from the clip's start.
struct CheckContext {
    std::uint64_t dropped = 0;
    double earliest_ms = earliest_entry_ms;
    double latest_ms = later_than_clip_ms;
};

// Whether the row's value at `position` is a whole number from 0 to 10,000 (a tick row's prayer points), and
// that number cut toward zero; the caller has made sure the row reaches the position.
std::pair<bool, std::int64_t> is_small_count(std::span<const LooseValue> row, std::size_t position);

std::optional<std::int64_t> whole_in(const Loose& v, std::int64_t least, std::int64_t most);
std::optional<double> number_in(const Loose& v, double least, double most);
// A finite number within [least, most] (compared before rounding), rounded half up to whole ms.
std::optional<std::int64_t> time_between(const Loose& v, double least, double most);
std::optional<std::int64_t> time_in(const Loose& v, const CheckContext& context);
std::optional<bool> boolean(const Loose& v);

// A text of at most `max_units` UTF-16 units that holds no link or local path, its control and direction
// characters replaced by U+FFFD.
std::optional<std::string> clean_text(const Loose& v, std::size_t max_units, bool allow_empty);
std::optional<std::string> word_in(const Loose& v, std::span<const std::string_view> words);
std::optional<std::string> text_passing(const Loose& v, bool (*test)(std::string_view));

bool is_app_version(std::string_view s);
bool is_kill_id(std::string_view s);
bool is_upper_name(std::string_view s);

std::optional<replaydata::FightStats> check_fight_stats(const Lenient<FightStats>& v);
std::optional<replaydata::FightSummary> check_fight_summary(const Lenient<FightSummary>& v);
std::optional<replaydata::SupplyItem> check_supply_item(const Lenient<SupplyItem>& v);

// A number as JSON writes it: "2" for 2.0, "30.5", "null" when not finite.
std::string number_text(double v);

// "Too many {} ({}; at most {})".
std::string too_many(std::string_view list, std::size_t count, std::size_t cap);
// "The {} aren't a list".
std::string not_a_list(std::string_view list);

}  // namespace tickreel::import
