/*
 * Tests one loose value or small record at a time and gives back a typed value, or an empty
 * optional when its kind, range or spelling is wrong. Kinds are not converted: the text "5"
 * doesn't pass as a number. No state is kept and no drop is counted, so the caller decides what a
 * failure costs. The text patterns move one position along the string with take_run and take_char
 * and must finish exactly at its end.
 */
#include "import/values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/rounding.h"
#include "json/writer.h"
#include "replaydata/filters.h"

namespace tickreel::import {

namespace {

using Kind = LooseValue::Kind;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A run of `least` to `most` characters passing `test` from `at`; moves `at` past it.
bool take_run(std::string_view s, std::size_t& at, std::size_t least, std::size_t most, bool (*test)(char)) {
    std::size_t n = 0;
    while (at + n < s.size() && n < most && test(s[at + n])) ++n;
    // A run longer than `most` fails instead of being cut: with a limit of 4, "12345" is refused.
    // On failure `at` stays where it was.
    if (n < least || (at + n < s.size() && test(s[at + n]))) return false;
    at += n;
    return true;
}

bool take_char(std::string_view s, std::size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

bool is_suffix_char(char c) { return is_letter(c) || is_digit(c) || c == '.' || c == '+' || c == '-'; }

}  // namespace

// The caller must make sure `position` lies within the row. The number is 0 when the test fails,
// so look at the flag first.
std::pair<bool, std::int64_t> is_small_count(std::span<const LooseValue> row, std::size_t position) {
    auto count = whole_in(row[position], 0, 10'000);
    return {count.has_value(), count.value_or(0)};
}

std::optional<std::int64_t> whole_in(const Loose& v, std::int64_t least, std::int64_t most) {
    // 3.0 passes as whole and 3.5 doesn't.
    if (v.kind != Kind::number || !std::isfinite(v.number) || std::trunc(v.number) != v.number) return std::nullopt;
    // The range test has to precede the cast, because casting a double too large for the integer
    // type is undefined.
    if (v.number < static_cast<double>(least) || v.number > static_cast<double>(most)) return std::nullopt;
    return static_cast<std::int64_t>(v.number);
}

std::optional<double> number_in(const Loose& v, double least, double most) {
    // NaN needs the isfinite test: both comparisons with it are false, so it would pass the range.
    if (v.kind != Kind::number || !std::isfinite(v.number) || v.number < least || v.number > most) return std::nullopt;
    return v.number;
}

std::optional<std::int64_t> time_between(const Loose& v, double least, double most) {
    auto at = number_in(v, least, most);
    if (!at) return std::nullopt;
    return round_half_up(*at);
}

std::optional<std::int64_t> time_in(const Loose& v, const CheckContext& context) {
    return time_between(v, context.earliest_ms, context.latest_ms);
}

std::optional<bool> boolean(const Loose& v) {
    if (v.kind != Kind::boolean) return std::nullopt;
    return v.truth;
}

std::optional<std::string> clean_text(const Loose& v, std::size_t max_units, bool allow_empty) {
    if (v.kind != Kind::text) return std::nullopt;
    auto kept = replaydata::keep_text(replaydata::Value(v.text), max_units, allow_empty);
    if (!kept) return std::nullopt;
    // Returns what keep_text gave back, not the text that came in.
    return kept->get<std::string>();
}

std::optional<std::string> word_in(const Loose& v, std::span<const std::string_view> words) {
    if (v.kind != Kind::text || std::find(words.begin(), words.end(), v.text) == words.end()) return std::nullopt;
    return v.text;
}

std::optional<std::string> text_passing(const Loose& v, bool (*test)(std::string_view)) {
    if (v.kind != Kind::text || !test(v.text)) return std::nullopt;
    return v.text;
}

bool is_app_version(std::string_view s) {
    std::size_t at = 0;
    // Leading zeros are allowed. "1.2.3" and "1.2.3-beta.1" pass; "1.2" and "1.2.3-" don't.
    if (!take_run(s, at, 1, 4, is_digit) || !take_char(s, at, '.') || !take_run(s, at, 1, 4, is_digit) ||
        !take_char(s, at, '.') || !take_run(s, at, 1, 6, is_digit))
        return false;
    if (at == s.size()) return true;
    if (s[at] != '-' && s[at] != '+') return false;
    ++at;
    return take_run(s, at, 1, 20, is_suffix_char) && at == s.size();
}

bool is_kill_id(std::string_view s) {
    std::size_t at = 1;
    // The size test guards the two index reads. "k1" to "k999999" pass, while "k0" and "k012" fail
    // on the leading zero.
    return s.size() >= 2 && s[0] == 'k' && s[1] != '0' && take_run(s, at, 1, 6, is_digit) && at == s.size();
}

bool is_upper_name(std::string_view s) {
    std::size_t at = 0;
    auto upper = [](char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; };
    // The plus turns the lambda into the plain function pointer that take_run expects.
    return take_run(s, at, 1, 40, +upper) && at == s.size();
}

std::optional<replaydata::FightStats> check_fight_stats(const Lenient<FightStats>& v) {
    if (!v.has_value()) return std::nullopt;
    const auto& in = v.value;
    // This order must match the member order of replaydata::FightStats, which is filled by
    // position below.
    const Loose* fields[] = {&in.damage,  &in.hits,         &in.misses, &in.max_hit,
                             &in.attacks, &in.damage_taken, &in.secs,   &in.dps};
    double kept[8];
    for (std::size_t i = 0; i < 8; ++i) {
        auto n = number_in(*fields[i], 0, largest_count);
        // All or nothing: one missing or bad figure gives up the whole record.
        if (!n) return std::nullopt;
        kept[i] = *n;
    }
    return replaydata::FightStats{kept[0], kept[1], kept[2], kept[3], kept[4], kept[5], kept[6], kept[7]};
}

std::optional<replaydata::FightSummary> check_fight_summary(const Lenient<FightSummary>& v) {
    if (!v.has_value()) return std::nullopt;
    const auto& in = v.value;
    // Here each figure stands alone, so a bad one is left empty and the others are kept.
    auto figure = [](const Loose& x) { return number_in(x, 0, largest_count); };
    return replaydata::FightSummary{figure(in.fight_secs),      figure(in.uptime), figure(in.dealt), figure(in.taken),
                                    figure(in.prayer_switches), figure(in.food),   figure(in.doses)};
}

std::optional<replaydata::SupplyItem> check_supply_item(const Lenient<SupplyItem>& v) {
    static constexpr std::string_view kinds[] = {"food", "potion"};
    if (!v.has_value()) return std::nullopt;
    auto name = clean_text(v.value.name, 100, false);
    auto qty = whole_in(v.value.qty, 0, 2'147'483'647);
    auto kind = word_in(v.value.kind, kinds);
    if (!name || !qty || !kind) return std::nullopt;
    return replaydata::SupplyItem{std::move(*name), *qty, std::move(*kind)};
}

std::string number_text(double v) {
    std::string out;
    json::append_whole_or_f64(out, v);
    return out;
}

std::string too_many(std::string_view list, std::size_t count, std::size_t cap) {
    // Reads like "Too many game ticks (10001; at most 10000)", so `list` should be a plural.
    return fmt::format("Too many {} ({}; at most {})", list, count, cap);
}

std::string not_a_list(std::string_view list) { return fmt::format("The {} aren't a list", list); }

}  // namespace tickreel::import
