/*
 * Turns one parsed game event and its time into at most one highlight clip. highlight_for_event
 * picks a rule by the event's type: PB, loot or category. A rule that is switched on builds a
 * title and a window around the event's time. A category event can carry its coin value inside the
 * title text, so that path takes the title apart first and then ends in the same drop title and
 * window as loot. Nothing is stored between calls.
 */
#include "kept/kept_highlights.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/sat.h"
#include "base/text.h"
#include "kept/kept_jobs.h"

namespace tickreel::kept {

namespace {

using clips::HighlightKind;
using nlohmann::json;

// In ms. Without a known fight length a clip starts 20 s before its moment; with one it starts 5 s
// before the fight did. Both kinds end 5 s after the moment.
constexpr std::int64_t kLeadMs = 20'000;
constexpr std::int64_t kTailMs = 5'000;
constexpr std::int64_t kPbLeadMs = 5'000;

// Takes "2.0" to "2" and leaves "1.5" alone. It has to run before the unit letter is added, as the
// text wouldn't end in ".0" afterwards.
std::string without_trailing_zero(std::string number) {
    if (number.ends_with(".0")) number.resize(number.size() - 2);
    return number;
}

// Thousands are rounded to whole K, larger units keep one decimal unless it is zero: 250,000 gives
// "250K", 2,000,000 "2M" and 1,500,000,000 "1.5B". The largest unit is tested first, since a
// billion passes the smaller tests too.
std::string short_value(std::uint64_t value) {
    const double v = static_cast<double>(value);
    if (value >= 1'000'000'000) return without_trailing_zero(fmt::format("{:.1f}", v / 1e9)) + "B";
    if (value >= 1'000'000) return without_trailing_zero(fmt::format("{:.1f}", v / 1e6)) + "M";
    if (value >= 1'000) return fmt::format("{:.0f}K", v / 1e3);
    return std::to_string(value);
}

// None when the key is absent, isn't a string or has nothing left after trimming, so callers need
// a single check before falling back.
std::optional<std::string> trimmed_text(const json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Only a real JSON true counts; 1 or "true" doesn't.
bool is_true(const json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_boolean() && it->get<bool>();
}

// A value that fits a signed 64-bit number and isn't negative.
std::optional<std::uint64_t> coin_value(const json& event) {
    auto it = event.find("value");
    if (it == event.end()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return it->get<std::uint64_t>();
    // An unsigned value above the signed maximum reaches this line too, turns negative in the
    // conversion and is refused. A number stored as floating point, such as 5.0, isn't an integer
    // here and gives none.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
    return std::nullopt;
}

// ms of a fight time, truncated toward zero, saturating.
std::int64_t ms_of(double secs) {
    const double ms = secs * 1000;
    // Casting a double outside the 64-bit range is undefined; 9.2e18 lies just below the upper
    // end, about 9.223e18.
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

// For t = 1,000,000 the window runs from 980,000 to 1,005,000 with the focus on t. The saturating
// sums keep an extreme time from wrapping round.
Highlight around(std::string title, std::int64_t t, HighlightKind kind) {
    return {std::move(title), sat_sub(t, kLeadMs), sat_add(t, kTailMs), t, kind};
}

// A known fight length stretches the window over the whole fight: t = 1,000,000 and 90 s start it
// at 1,000,000 - 90,000 - 5,000 = 905,000. A length that is missing or implausible is dropped, and
// the clip gets the fixed lead and a title without a time.
std::optional<Highlight> pb_highlight(const json& event, std::int64_t t) {
    const std::string boss = trimmed_text(event, "boss").value_or("Boss");
    std::optional<double> fight;
    if (auto d = event.find("duration"); d != event.end() && d->is_number()) {
        const double secs = d->get<double>();
        if (std::isfinite(secs) && plausible_fight_secs(secs)) fight = secs;
    }
    if (!fight) return around(boss + " PB", t, HighlightKind::pb);
    return Highlight{fmt::format("{} PB {}", boss, fight_time_text(*fight)),
                     sat_sub(sat_sub(t, ms_of(*fight)), kPbLeadMs), sat_add(t, kTailMs), t, HighlightKind::pb};
}

std::optional<Highlight> drop_highlight(const json& event, std::int64_t t, const state::Config& settings) {
    const auto value = coin_value(event);
    // An event without a readable value gives no clip even at a threshold of 0; a value equal to
    // the threshold is enough.
    if (!settings.highlight_drops || !value || *value < settings.highlight_drop_value) return std::nullopt;
    std::string name = "Drop";
    // The first key with usable text wins, so the order of the keys is their priority.
    for (const char* key : {"top", "item", "name"}) {
        if (auto text = trimmed_text(event, key)) {
            name = std::move(*text);
            break;
        }
    }
    return around(drop_title(name, value), t, HighlightKind::drop);
}

std::optional<Highlight> valuable_drop_highlight(std::optional<std::string_view> title, std::int64_t t,
                                                 const state::Config& settings) {
    auto split = split_item_value(title);
    // A title without a value comes back with an empty second half. A negative value must be
    // refused before the cast to unsigned, which would make it huge and pass the threshold.
    if (!split || !split->second || *split->second < 0) return std::nullopt;
    const auto value = static_cast<std::uint64_t>(*split->second);
    return make_valuable_drop_keep(settings.highlight_drops && value >= settings.highlight_drop_value, t, split->first,
                                   value);
}

std::optional<Highlight> category_highlight(const json& event, std::int64_t t, const state::Config& settings) {
    const auto category = trimmed_text(event, "category");
    if (!category) return std::nullopt;
    std::optional<std::string> title = trimmed_text(event, "title");
    // A title that only repeats the category would otherwise come out as "Pet Pet".
    if (title == category) title.reset();
    const std::string_view shown = title ? std::string_view(*title) : std::string_view();
    if (*category == "Collection log" && settings.highlight_collection_log)
        return around(highlight_title(*category, shown), t, HighlightKind::collection_log);
    if (*category == "Pet" && settings.highlight_pets)
        return around(highlight_title(*category, shown), t, HighlightKind::pet);
    if (*category == "Valuable drop") return valuable_drop_highlight(title, t, settings);
    return std::nullopt;
}

}  // namespace

std::string drop_title(std::string_view name, std::optional<std::uint64_t> value) {
    const std::string shown = name.empty() ? std::string("Valuable drop") : std::string(name);
    if (!value || *value == 0) return shown;
    return fmt::format("{} {}", shown, short_value(*value));
}

std::string highlight_title(std::string_view category, std::string_view title) {
    if (title.empty()) return std::string(category);
    return fmt::format("{} {}", category, title);
}

std::optional<std::pair<std::string, std::optional<std::int64_t>>> split_item_value(
    std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view whole = *text;
    // The last " (" is taken, so an item keeps parentheses of its own: "Ring (i) (5,000 coins)"
    // splits into "Ring (i)" and 5000.
    const auto open = whole.rfind(" (");
    if (!whole.ends_with(')') || open == std::string_view::npos) return std::pair{std::string(whole), std::nullopt};
    std::string_view inside = whole.substr(open + 2, whole.size() - open - 3);
    if (inside.size() > 6 && inside.ends_with(" coins")) inside.remove_suffix(6);
    std::string digits;
    for (char c : inside) {
        if (c != ',' && c != '.') digits += c;
    }
    std::string_view number = digits;
    if (number.starts_with('+')) number.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole text must be one number that fits 64 bits. from_chars stops at the first foreign
    // character, so "12k" fails the `end` test. It accepts no plus sign, hence the removal above,
    // and without the last test "+-5" would pass as -5.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        (digits.starts_with('+') && number.starts_with('-'))) {
        return std::pair{std::string(whole), std::nullopt};
    }
    return std::pair{std::string(text::trim(whole.substr(0, open))), std::optional<std::int64_t>(value)};
}

std::optional<Highlight> make_valuable_drop_keep(bool worth, std::int64_t t, std::string_view name,
                                                 std::optional<std::uint64_t> value) {
    if (!worth) return std::nullopt;
    return around(drop_title(name, value), t, HighlightKind::drop);
}

// 185.2 s gives m = 3 and s = 5.2, shown as "3m05.2s"; the width of four keeps the zero in front.
// From 600 s on the tenths are cut off, not rounded: 725.9 s gives "12m05s".
std::string fight_time_text(double secs) {
    const auto h = static_cast<std::int64_t>(std::floor(secs / 3600));
    const auto m = static_cast<std::int64_t>(std::floor(std::fmod(secs, 3600) / 60));
    const double s = std::fmod(secs, 60);
    const auto whole_s = static_cast<std::int64_t>(std::floor(s));
    if (h >= 1) return fmt::format("{}h{:02}m{:02}s", h, m, whole_s);
    if (secs >= 600) return fmt::format("{}m{:02}s", m, whole_s);
    if (m >= 1) return fmt::format("{}m{:04.1f}s", m, s);
    return fmt::format("{:.1f}s", s);
}

std::optional<Highlight> highlight_for_event(const json& event, std::int64_t t, const state::Config& settings) {
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return std::nullopt;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "boss_kc") {
        if (!is_true(event, "pb") || !settings.highlight_pbs) return std::nullopt;
        return pb_highlight(event, t);
    }
    if (kind == "loot" || kind == "drop") return drop_highlight(event, t, settings);
    if (kind == "highlight") return category_highlight(event, t, settings);
    return std::nullopt;
}

}  // namespace tickreel::kept
