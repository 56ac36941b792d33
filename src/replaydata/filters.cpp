/*
 * Decides value by value what may stay in replay data and builds new objects and lists from it.
 * The keep_ functions test one value and return it, at times in a changed form, or nothing; the
 * makers at the end wrap them as Filters for the rule tables of put_required and put_optional.
 * List readers run an element reader over an array, count refusals in ReadContext::skipped and
 * stop at the first failure. The context also holds the clip's time window and the id maps, so one
 * context must serve a whole document.
 */
#include "replaydata/filters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "base/rounding.h"
#include "base/text.h"

namespace tickreel::replaydata {

const std::string_view attack_styles[3] = {"melee", "ranged", "magic"};
const std::string_view prayer_verdicts[3] = {"right", "wrong", "none"};
const std::string_view overhead_prayers[7] = {
    "Protect from Magic", "Protect from Missiles", "Protect from Melee", "Retribution", "Redemption", "Smite", "Wrath"};

namespace {

// member() returns a reference, so the null it gives for a missing key has to outlive the call.
const Value null_value;

// 2^53 - 1: up to here a double holds each whole number exactly, and beyond it neighbours start to
// merge.
constexpr double max_exact_whole = 9007199254740991.0;

// Plain comparisons don't depend on the locale and, unlike std::isalpha, are defined for a
// negative char.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); }

// Lengths are in bytes, which equal characters here because the tests passed in accept ASCII only.
bool all_of_length(std::string_view s, std::size_t least, std::size_t most, bool (*ok)(char)) {
    return s.size() >= least && s.size() <= most && std::all_of(s.begin(), s.end(), ok);
}

// Code points of a text; a byte that starts no well-formed sequence stands for U+FFFD.
template <typename Visit>
void each_code_point(std::string_view s, Visit&& visit) {
    // The loop has no step of its own; next_scalar has to move i forward.
    for (std::size_t i = 0; i < s.size();) visit(static_cast<std::uint32_t>(text::next_scalar(s, i)));
}

// A code point above U+FFFF takes a surrogate pair, so "a" followed by an emoji such as U+1F600
// counts 3.
std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    each_code_point(s, [&](std::uint32_t cp) { units += cp > 0xFFFF ? 2 : 1; });
    return units;
}

// Finds a letter, a colon and a slash, as in "C:/x" or "(C:/x". A letter, digit or underscore in
// front means the letter ends a longer word, so "note:/x" doesn't count.
bool has_drive_path(std::string_view s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (!is_ascii_letter(s[i]) || s[i + 1] != ':' || s[i + 2] != '/') continue;
        if (i == 0) return true;
        char before = s[i - 1];
        if (!is_ascii_letter(before) && !is_ascii_digit(before) && before != '_') return true;
    }
    return false;
}

// Needs at least one letter or underscore between two percent signs: "%TEMP%" matches, while "50%
// of 60%" and "%%" don't.
bool has_percent_variable(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < s.size() && (is_ascii_letter(s[j]) || s[j] == '_')) ++j;
        if (j > i + 1 && j < s.size() && s[j] == '%') return true;
    }
    return false;
}

// Linux shapes of a local path: a home or removable-media folder, "~/", or a shell variable.
bool has_local_path(std::string_view s) {
    for (std::string_view folder : {"/home/", "/root/", "/media/"})
        if (s.find(folder) != std::string_view::npos) return true;
    // Looked for only at the start, unlike the folders above, which count anywhere in the text.
    if (s.starts_with("~/")) return true;
    // A digit after the dollar sign doesn't match, so a price such as "$5" may stay.
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '$' && (is_ascii_letter(s[i + 1]) || s[i + 1] == '_' || s[i + 1] == '{')) return true;
    return false;
}

// Control characters, tab and line feed included, and the marks that embed, override or isolate
// text direction.
bool is_replaced(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Replaces instead of removing, one UTF-16 unit for one, so a length checked beforehand still
// holds. The bytes can grow, as a tab becomes three, so the reserve is only a first guess.
std::string replace_control_and_direction(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    each_code_point(s, [&](std::uint32_t cp) { text::append_utf8(out, is_replaced(cp) ? 0xFFFD : cp); });
    return out;
}

// The value must be a number, else get<double> throws. 5.0 gives 5 and 5.5 gives none. Integers
// that fit are taken without passing through a double, which would round large ones.
std::optional<std::int64_t> whole_number(const Value& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(u);
        } else {
            return v.get<std::int64_t>();
        }
    }
    // An unsigned number too big for int64 also lands here and is refused by the limit below.
    double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > max_exact_whole) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Takes an absolute time in ms: with a clip start of 1,000,000, the value 1,012,345.6 becomes
// 12,346. Fractions are accepted and rounded only after the window check.
Kept to_relative_between(const ReadContext& ctx, const Value& v, std::int64_t window_start) {
    if (!v.is_number()) return std::nullopt;
    double at = v.get<double>();
    if (!std::isfinite(at)) return std::nullopt;
    auto ms = relative_ms_within(at - static_cast<double>(ctx.clip_start_ms), static_cast<double>(window_start),
                                 static_cast<double>(ctx.window_end_ms));
    if (!ms) return std::nullopt;
    return Value(*ms);
}

}  // namespace

ReadContext ReadContext::for_clip(std::int64_t clip_start_ms, double duration_secs) {
    ReadContext ctx;
    ctx.clip_start_ms = clip_start_ms;
    // A clip of 90.5 s gives 90,500 + 600,000 = 690,500. The window's start keeps its default, as
    // it doesn't depend on the duration.
    ctx.window_end_ms = round_away(duration_secs * 1000.0) + window_after_clip_ms;
    return ctx;
}

// The reference points into `object` or to the shared null, so it must not be used after the
// object is changed or gone. Non-objects are accepted, which lets callers chain lookups without
// checks.
const Value& member(const Value& object, std::string_view key) {
    if (!object.is_object()) return null_value;
    auto it = object.find(std::string(key));
    return it == object.end() ? null_value : *it;
}

// Refuses the whole text, without trimming, when it is too long or holds a URL, a backslash or the
// look of a local path. The tests see the original text; characters are replaced last.
Kept keep_text(const Value& v, std::size_t max_units, bool allow_empty) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    if (utf16_units(s) > max_units || (s.empty() && !allow_empty)) return std::nullopt;
    if (s.find("://") != std::string::npos || s.find('\\') != std::string::npos) return std::nullopt;
    if (has_drive_path(s) || has_percent_variable(s) || has_local_path(s)) return std::nullopt;
    return Value(replace_control_and_direction(s));
}

Kept keep_int_in_range(const Value& v, std::int64_t least, std::int64_t most) {
    if (!v.is_number()) return std::nullopt;
    auto n = whole_number(v);
    if (!n || *n < least || *n > most) return std::nullopt;
    // Stored as an integer even if it came as 5.0, whereas keep_number_in_range keeps the form it
    // was given.
    return Value(*n);
}

Kept keep_number_in_range(const Value& v, double least, double most) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d) || d < least || d > most) return std::nullopt;
    return v;
}

Kept keep_word_in(const Value& v, std::span<const std::string_view> words) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    if (std::find(words.begin(), words.end(), s) == words.end()) return std::nullopt;
    return v;
}

Kept keep_str_if(const Value& v, bool (*test)(std::string_view)) {
    if (!v.is_string() || !test(v.get_ref<const std::string&>())) return std::nullopt;
    return v;
}

// Upper-cases ASCII letters before testing, so "Fire_wave" is kept as "FIRE_WAVE"; a space or a
// non-ASCII letter refuses it.
Kept keep_upper_name(const Value& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto ok = [](char c) { return (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_'; };
    if (!all_of_length(s, 1, 40, +ok)) return std::nullopt;
    return Value(std::move(s));
}

Kept keep_bool(const Value& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v;
}

Kept zip_kept(Kept a, Kept b) {
    if (!a || !b) return std::nullopt;
    // A plain brace list would become an object if both values were pairs that start with a
    // string; Value::array keeps it a list.
    return Value::array({std::move(*a), std::move(*b)});
}

bool is_icon_slug(std::string_view s) {
    return all_of_length(s, 1, 40, [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

bool is_boss_key(std::string_view s) { return all_of_length(s, 1, 60, is_lower_or_digit); }

// Splits at the first dash. A second one falls into the right half and fails the digit test, so
// "12-3" passes and "1-2-3" doesn't.
bool is_npc_key(std::string_view s) {
    auto dash = s.find('-');
    if (dash == std::string_view::npos) return false;
    return all_of_length(s.substr(0, dash), 1, 6, is_ascii_digit) &&
           all_of_length(s.substr(dash + 1), 1, 6, is_ascii_digit);
}

// starts_with must come first: substr(1) throws on an empty text.
bool is_raid_id(std::string_view s) { return s.starts_with('r') && all_of_length(s.substr(1), 1, 4, is_ascii_digit); }

std::optional<std::int64_t> relative_ms_within(double offset_ms, double least, double most) {
    // With a `most` of 690,500, an offset of 690,500.4 is refused although it would round to the
    // limit.
    if (!std::isfinite(offset_ms) || offset_ms < least || offset_ms > most) return std::nullopt;
    return round_away(offset_ms);
}

Kept to_relative_ms(const ReadContext& ctx, const Value& v) { return to_relative_between(ctx, v, ctx.window_start_ms); }

// Moves only the start of the window back; the end stays that of the context.
Kept to_relative_history_ms(const ReadContext& ctx, const Value& v) {
    return to_relative_between(ctx, v, -history_before_clip_ms);
}

Kept shorten_kill_id(ReadContext& ctx, const Value& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
    auto [it, inserted] = ctx.kill_ids.try_emplace(v.get<std::string>());
    // The size already includes the new entry, so the first id gets "k1". A repeated id finds its
    // entry and keeps its number.
    if (inserted) it->second = "k" + std::to_string(ctx.kill_ids.size());
    std::string_view digits = std::string_view(it->second).substr(1);
    // From the 1,000,000th id on the number has seven digits and is refused, though its map entry
    // stays. The length test runs first, so front() doesn't meet an empty text.
    if (!all_of_length(digits, 1, 6, is_ascii_digit) || digits.front() == '0') return std::nullopt;
    return Value(it->second);
}

// Only fills the map, in the panel's order. Raids without a text id are passed over uncounted, and
// a repeated id keeps its first number.
void number_raids(ReadContext& ctx, const Value* splits_panel) {
    if (!splits_panel) return;
    const Value& raids = member(*splits_panel, "raids");
    if (!raids.is_array()) return;
    for (const auto& raid : raids) {
        const Value& id = member(raid, "id");
        if (!id.is_string()) continue;
        auto [it, inserted] = ctx.raid_ids.try_emplace(id.get<std::string>());
        if (inserted) it->second = "r" + std::to_string(ctx.raid_ids.size());
    }
}

Result<Value> read_or_skip(ReadContext& ctx, const Value* section, const SectionReader& reader) {
    if (!section || section->is_null()) return Value();
    auto read = reader(ctx, *section);
    if (!read) return fail(std::move(read.error()));
    if (!*read) {
        ++ctx.skipped;
        return Value();
    }
    return std::move(**read);
}

Error too_many(std::string_view what, std::size_t count, std::size_t cap) {
    return Error(fmt::format("too many {} ({}; at most {})", what, count, cap));
}

Error not_a_list(std::string_view what) { return Error(fmt::format("the {} aren't a list", what)); }

// A value that is no array passes, so callers test the type themselves. The cap applies to the raw
// length, before refused elements drop out.
Status check_cap(const Value& list, std::size_t cap, std::string_view what) {
    if (list.is_array() && list.size() > cap) return fail(too_many(what, list.size(), cap));
    return {};
}

// Five elements with two refused give a list of three and add 2 to the skip count; order is kept.
// Whatever a refused element's own lists had counted stays counted.
Result<Value> read_elements(ReadContext& ctx, const Value& list, const ElementReader& read) {
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(list.size());
    for (const auto& element : list) {
        auto kept = read(element);
        if (!kept) return fail(std::move(kept.error()));
        if (!*kept) {
            ++ctx.skipped;
            continue;
        }
        out.push_back(std::move(**kept));
    }
    return out;
}

// A missing list is a refusal that the caller must judge, and it isn't counted here;
// read_required_list turns null into an empty list instead.
ReadResult read_capped_list(ReadContext& ctx, const Value& v, std::size_t cap, std::string_view what,
                            const ElementReader& read) {
    if (!v.is_array()) return Kept();
    if (auto s = check_cap(v, cap, what); !s) return fail(std::move(s.error()));
    auto list = read_elements(ctx, v, read);
    if (!list) return fail(std::move(list.error()));
    return Kept(std::move(*list));
}

Result<Value> read_required_list(ReadContext& ctx, const Value& v, std::size_t cap, std::string_view what,
                                 const ElementReader& read) {
    if (v.is_null()) return Value::array();
    if (!v.is_array()) return fail(not_a_list(what));
    if (auto s = check_cap(v, cap, what); !s) return fail(std::move(s.error()));
    return read_elements(ctx, v, read);
}

// Rows with equal times keep their order. `time_of` runs many times per row, so it must give the
// same answer each time and cope with each row in the list.
void sort_by_time(Value& list, const std::function<std::int64_t(const Value&)>& time_of) {
    auto& items = list.get_ref<Value::array_t&>();
    std::stable_sort(items.begin(), items.end(),
                     [&](const Value& a, const Value& b) { return time_of(a) < time_of(b); });
}

bool put_required(Value& out, const Value& in, std::initializer_list<Rule> rules) {
    for (const auto& rule : rules) {
        Kept kept = rule.filter(member(in, rule.key));
        // Keys set before the refusal remain in `out`, so a caller that gets false must throw the
        // object away.
        if (!kept) return false;
        out[std::string(rule.key)] = std::move(*kept);
    }
    return true;
}

void put_optional(Value& out, const Value& in, std::initializer_list<Rule> rules) {
    for (const auto& rule : rules) {
        Kept kept = rule.filter(member(in, rule.key));
        // The key is written either way: null stands for both missing and refused, and neither is
        // counted.
        out[std::string(rule.key)] = kept ? std::move(*kept) : Value();
    }
}

Filter text_of(std::size_t max_units, bool allow_empty) {
    return [=](const Value& v) { return keep_text(v, max_units, allow_empty); };
}

Filter int_in(std::int64_t least, std::int64_t most) {
    return [=](const Value& v) { return keep_int_in_range(v, least, most); };
}

Filter number_in(double least, double most) {
    return [=](const Value& v) { return keep_number_in_range(v, least, most); };
}

// The filter keeps only a view of the words, so the list must outlive it; the lists used here are
// globals.
Filter word_in(std::span<const std::string_view> words) {
    return [=](const Value& v) { return keep_word_in(v, words); };
}

Filter boolean() { return keep_bool; }

// Holds the context by reference, so the filter must not outlive it.
Filter time_in(const ReadContext& ctx) {
    return [&ctx](const Value& v) { return to_relative_ms(ctx, v); };
}

Filter history_time_in(const ReadContext& ctx) {
    return [&ctx](const Value& v) { return to_relative_history_ms(ctx, v); };
}

}  // namespace tickreel::replaydata
