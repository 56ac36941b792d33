// The frame every tolerant reader of replay data shares: the reader context of one document, the value and
// time filters that decide whether one value may stay and in which form, the short ids, and the list rules.
// Filters never count and never fail; readers count what they leave out and fail only on a list over its cap
// or a required list that is not a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::replaydata {

using Value = nlohmann::json;
// A filter's or reader's value: kept, or no value when refused.
using Kept = std::optional<Value>;
// A reader's outcome: kept, refused, or failed with its text.
using ReadResult = Result<Kept>;

inline constexpr std::int64_t window_before_clip_ms = 10'800'000;
inline constexpr std::int64_t window_after_clip_ms = 600'000;
inline constexpr std::int64_t history_before_clip_ms = 632'448'000'000;

struct ReadContext {
    std::unordered_map<std::string, std::string> kill_ids;
    std::unordered_map<std::string, std::string> raid_ids;
    std::int64_t clip_start_ms = 0;
    std::int64_t window_start_ms = -window_before_clip_ms;
    std::int64_t window_end_ms = window_after_clip_ms;
    std::uint64_t skipped = 0;

    // A context for a clip starting at `clip_start_ms` and lasting `duration_secs`.
    static ReadContext for_clip(std::int64_t clip_start_ms, double duration_secs);
};

// A member of an object; null when the value is no object or lacks the key.
const Value& member(const Value& object, std::string_view key);

// Value filters.
Kept keep_text(const Value& v, std::size_t max_units, bool allow_empty);
Kept keep_int_in_range(const Value& v, std::int64_t least, std::int64_t most);
Kept keep_number_in_range(const Value& v, double least, double most);
Kept keep_word_in(const Value& v, std::span<const std::string_view> words);
Kept keep_str_if(const Value& v, bool (*test)(std::string_view));
Kept keep_upper_name(const Value& v);
Kept keep_bool(const Value& v);
// The pair of both values, refused when either is.
Kept zip_kept(Kept a, Kept b);

// Tests used with keep_str_if.
bool is_icon_slug(std::string_view s);
bool is_boss_key(std::string_view s);
bool is_npc_key(std::string_view s);
bool is_raid_id(std::string_view s);

// Time filters: whole ms from the clip start within the context's window (the history one reaching 7,320 days
// back).
Kept to_relative_ms(const ReadContext& ctx, const Value& v);
Kept to_relative_history_ms(const ReadContext& ctx, const Value& v);
// A time from the clip start, rounded half away from zero; none outside [least, most] (compared unrounded).
std::optional<std::int64_t> relative_ms_within(double offset_ms, double least, double most);

// Short ids: kill ids become "k1", "k2", ... in order of first sight; raid ids "r1", "r2", ...
Kept shorten_kill_id(ReadContext& ctx, const Value& v);
void number_raids(ReadContext& ctx, const Value* splits_panel);

// Runs a panel reader on an optional section: absent or null gives null; refused gives null and is counted.
using SectionReader = std::function<ReadResult(ReadContext&, const Value&)>;
Result<Value> read_or_skip(ReadContext& ctx, const Value* section, const SectionReader& reader);

// List rules.
Error too_many(std::string_view what, std::size_t count, std::size_t cap);
Error not_a_list(std::string_view what);
// Fails with too_many when `list` holds more than `cap` elements.
Status check_cap(const Value& list, std::size_t cap, std::string_view what);
// Each element of a list (already within its cap) through `read`: refused ones counted and left out, the
// first failure returned.
using ElementReader = std::function<ReadResult(const Value&)>;
Result<Value> read_elements(ReadContext& ctx, const Value& list, const ElementReader& read);
// A list capped and read element by element; no list at all (refused) when the value is not an array.
ReadResult read_capped_list(ReadContext& ctx, const Value& v, std::size_t cap, std::string_view what,
                            const ElementReader& read);
// A list that must be one: null gives the empty list, any other value that is not a list fails.
Result<Value> read_required_list(ReadContext& ctx, const Value& v, std::size_t cap, std::string_view what,
                                 const ElementReader& read);
// Sorts a list of rows or objects by a whole-number time, stable.
void sort_by_time(Value& list, const std::function<std::int64_t(const Value&)>& time_of);

// Building objects from tables of keys and filters.
using Filter = std::function<Kept(const Value&)>;
struct Rule {
    std::string_view key;
    Filter filter;
};
// Sets each key of `out` from `in` through its filter; false as soon as one refuses.
bool put_required(Value& out, const Value& in, std::initializer_list<Rule> rules);
// Sets each key of `out` through its filter, null when refused.
void put_optional(Value& out, const Value& in, std::initializer_list<Rule> rules);

// Filter makers for the tables.
Filter text_of(std::size_t max_units, bool allow_empty = false);
Filter int_in(std::int64_t least, std::int64_t most);
Filter number_in(double least, double most);
Filter word_in(std::span<const std::string_view> words);
Filter boolean();
Filter time_in(const ReadContext& ctx);
Filter history_time_in(const ReadContext& ctx);

// Word lists several readers share.
extern const std::string_view attack_styles[3];
extern const std::string_view prayer_verdicts[3];
extern const std::string_view overhead_prayers[7];

inline constexpr std::int64_t max_tick = 2'147'483'647;
inline constexpr std::int64_t max_amount = 1'000'000'000;

}  // namespace tickreel::replaydata
