#include "intake/dink.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/sat.h"
#include "intake/bosses.h"
#include "intake/tables.h"
#include "intake/text.h"
#include "state/text_util.h"

namespace tickreel::dink {
namespace {

// ---- reading the notification's members ----

const Value* member(const Value* obj, std::string_view key) {
    if (obj == nullptr || !obj->is_object()) {
        return nullptr;
    }
    const auto it = obj->find(std::string(key));
    return it == obj->end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::int64_t> whole_number(const Value* v) {
    if (v == nullptr || !v->is_number_integer()) {
        return std::nullopt;
    }
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

namespace {

bool flag(const Value* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

std::optional<std::string_view> text(const Value* v) {
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::string> trimmed_text(const Value* v) {
    const auto t = text(v);
    if (!t) {
        return std::nullopt;
    }
    const std::string_view cut = state::trim_unicode(*t);
    if (cut.empty()) {
        return std::nullopt;
    }
    return std::string(cut);
}

Value whole_or_null(const std::optional<std::int64_t>& v) { return v.has_value() ? Value(v.value()) : Value(nullptr); }

// ---- the time rule ----

// Whether `s` starts with `pattern`, in which "#" stands for an ASCII digit, "T" for "T", "t" or a blank,
// "S" for "+" or "-", and any other byte for itself.
bool starts_like(std::string_view s, std::string_view pattern) {
    if (s.size() < pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = s[i];
        switch (pattern[i]) {
            case '#':
                if (c < '0' || c > '9') return false;
                break;
            case 'T':
                if (c != 'T' && c != 't' && c != ' ') return false;
                break;
            case 'S':
                if (c != '+' && c != '-') return false;
                break;
            default:
                if (c != pattern[i]) return false;
        }
    }
    return true;
}

// The decimal value of `count` digits at `at` (already known to be digits).
int number_at(std::string_view s, std::size_t at, std::size_t count) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(int y, int m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// An RFC 3339 date-time ("2024-05-01T12:34:56.789Z", "t" or a blank for "T", "z" or "+02:00" for the
// zone) as Unix milliseconds, the fraction cut to whole milliseconds.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
    if (!starts_like(s, "####-##-##T##:##:##")) {
        return std::nullopt;
    }
    const int year = number_at(s, 0, 4);
    const int month = number_at(s, 5, 2);
    const int day = number_at(s, 8, 2);
    const int hour = number_at(s, 11, 2);
    const int minute = number_at(s, 14, 2);
    const int second = number_at(s, 17, 2);
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (i < s.size() && s[i] == '.') {
        const std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (i - start < 3) {
                millis = millis * 10 + (s[i] - '0');
            }
            ++i;
        }
        if (i == start) {
            return std::nullopt;
        }
        for (std::size_t k = i - start; k < 3; ++k) {
            millis *= 10;
        }
    }
    std::int64_t offset_minutes = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (starts_like(s.substr(i), "S##:##")) {
        const int oh = number_at(s, i + 1, 2);
        const int om = number_at(s, i + 4, 2);
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_minutes = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return secs * 1000 + millis;
}

// The embed's own time when it lies from 60 s before receipt to 5 s after; else the time of receipt.
std::int64_t event_time(const Value& notification, std::int64_t received_ms) {
    const Value* embeds = member(&notification, "embeds");
    if (embeds == nullptr || !embeds->is_array() || embeds->empty()) {
        return received_ms;
    }
    const auto stamp = text(member(&(*embeds)[0], "timestamp"));
    const auto ms = stamp ? parse_rfc3339_ms(*stamp) : std::nullopt;
    if (ms && *ms >= sat_sub<std::int64_t>(received_ms, 60'000) && *ms <= sat_add<std::int64_t>(received_ms, 5'000)) {
        return *ms;
    }
    return received_ms;
}

// ---- the five notification types ----

struct Notification {
    std::string player;
    std::int64_t ts = 0;
    const Value* extra = nullptr;  // an object, or none

    const Value* detail(std::string_view key) const { return member(extra, key); }

    Value event(std::string_view type, std::string source_id) const {
        Value e = Value::object();
        e["type"] = type;
        e["ts"] = ts;
        e["player"] = player;
        e["source"] = "dink";
        e["sourceId"] = std::move(source_id);
        return e;
    }
};

std::optional<double> positive_duration(const Value* v) {
    const auto t = text(v);
    const auto secs = t ? parse_iso_duration(*t) : std::nullopt;
    if (!secs || !std::isfinite(*secs) || *secs <= 0) {
        return std::nullopt;
    }
    return secs;
}

bool is_non_boss_count(const Value* game_message) {
    const std::string lower = intake::lower_for_ascii_match(text(game_message).value_or(""));
    for (std::string_view words : {"harvest count is", "lap count is", "total ticket count is"}) {
        if (lower.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<Value> kill_count(const Notification& n) {
    const auto boss = trimmed_text(n.detail("boss"));
    if (!boss || is_non_boss_count(n.detail("gameMessage"))) {
        return std::nullopt;
    }
    // The game's count for this boss isn't a kill count; without a count the time tells kills apart.
    Value kc = nullptr;
    std::string kc_text = std::to_string(n.ts);
    if (*boss != "Penance Queen") {
        if (const auto count = whole_number(n.detail("count"))) {
            kc = *count;
            kc_text = std::to_string(*count);
        }
    }
    Value e = n.event("boss_kc", "dink:kc:" + n.player + ":" + *boss + ":" + kc_text);
    e["boss"] = *boss;
    e["kc"] = std::move(kc);
    const auto duration = positive_duration(n.detail("time"));
    const auto best = positive_duration(n.detail("personalBest"));
    e["duration"] = duration ? Value(*duration) : Value(nullptr);
    e["personalBest"] = best ? Value(*best) : Value(nullptr);
    e["pb"] = flag(n.detail("isPersonalBest"));
    const auto icon = history::boss_slug(*boss);
    e["icon"] = icon ? Value(std::string(*icon)) : Value(nullptr);
    return e;
}

std::optional<Value> death(const Notification& n) {
    Value e = n.event("player_death", "dink:death:" + n.player + ":" + std::to_string(n.ts));
    const auto killer = text(n.detail("killerName"));
    e["killer"] = killer ? Value(std::string(*killer)) : Value(nullptr);
    e["killerNpcId"] = whole_or_null(whole_number(n.detail("killerNpcId")));
    e["valueLost"] = whole_or_null(whole_number(n.detail("valueLost")));
    e["pvp"] = flag(n.detail("isPvp"));
    const Value* location = n.detail("location");
    const auto region = whole_number(member(location, "regionId"));
    const Value* instanced = member(location, "instanced");
    e["regionId"] = whole_or_null(region);
    e["instanced"] = instanced != nullptr && instanced->is_boolean() ? *instanced : Value(nullptr);
    Value raid = nullptr;
    if (const auto area = region ? combatlog::boss_region(*region) : std::nullopt) {
        if (area->name == "Theatre of Blood" || area->name == "Tombs of Amascut") {
            raid = std::string(area->name);
        }
    }
    e["raid"] = std::move(raid);
    return e;
}

std::int64_t stack_value(const Value& item) {
    return sat_mul(whole_number(member(&item, "priceEach")).value_or(0), whole_number(member(&item, "quantity")).value_or(0));
}

// Kept only when it is a short text: the post is unauthenticated, and any other value (a deep or huge
// structure) would be stored in the journal as it came.
Value loot_category(const Value* category) {
    constexpr std::size_t kMaxCategoryChars = 64;
    const auto t = text(category);
    if (t && state::count_scalars(*t) <= kMaxCategoryChars) {
        return std::string(*t);
    }
    return nullptr;
}

std::optional<Value> loot(const Notification& n) {
    const Value* items = n.detail("items");
    if (items == nullptr || !items->is_array() || items->empty()) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    for (const Value& item : *items) {
        total = sat_add(total, stack_value(item));
    }
    if (total <= 0) {
        return std::nullopt;
    }
    const auto source = trimmed_text(n.detail("source"));
    Value e = n.event("drop", "dink:loot:" + n.player + ":" + source.value_or("") + ":" + std::to_string(n.ts));
    e["name"] = source ? Value(*source) : Value(nullptr);
    const auto item = get_name_field(most_valuable_item(*items));
    e["item"] = item ? Value(*item) : Value(nullptr);
    e["value"] = total;
    e["category"] = loot_category(n.detail("category"));
    return e;
}

std::optional<Value> pet(const Notification& n) {
    Value e = n.event("highlight", "dink:pet:" + n.player + ":" + std::to_string(n.ts));
    e["category"] = "Pet";
    e["title"] = trimmed_text(n.detail("petName")).value_or("Pet");
    e["duplicate"] = flag(n.detail("duplicate"));
    return e;
}

std::optional<Value> collection(const Notification& n) {
    const auto title = trimmed_text(n.detail("itemName"));
    if (!title) {
        return std::nullopt;
    }
    Value e = n.event("highlight", "dink:clog:" + n.player + ":" + *title);
    e["category"] = "Collection log";
    e["title"] = *title;
    return e;
}

// ---- the duration rule ----

// A decimal number as Rust-like float parsing reads it: optional sign, digits with at most one ".",
// at least one digit.
std::optional<double> parse_decimal(std::string number) {
    for (char& c : number) {
        if (c == ',') {
            c = '.';
        }
    }
    std::size_t i = 0;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
        ++i;
    }
    bool digit = false;
    bool point = false;
    for (std::size_t k = i; k < number.size(); ++k) {
        if (number[k] >= '0' && number[k] <= '9') {
            digit = true;
        } else if (number[k] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) {
        return std::nullopt;
    }
    return std::strtod(number.c_str(), nullptr);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<double> unit_seconds(char unit, bool time_part) {
    switch (unit) {
        case 'D':
        case 'd':
            return time_part ? std::nullopt : std::optional(86400.0);
        case 'H':
        case 'h':
            return time_part ? std::optional(3600.0) : std::nullopt;
        case 'M':
        case 'm':
            return time_part ? std::optional(60.0) : std::nullopt;
        case 'S':
        case 's':
            return time_part ? std::optional(1.0) : std::nullopt;
        default:
            return std::nullopt;
    }
}

// ---- multipart ----

struct PartHeaders {
    bool is_payload = false;
    std::size_t content_start = 0;
};

// Reads a part's header lines from `pos` up to the empty line; nothing when a line has no line feed.
std::optional<PartHeaders> read_part_headers(std::string_view body, std::size_t pos) {
    PartHeaders part;
    while (true) {
        const auto lf = find_bytes(body, "\n", pos);
        if (!lf) {
            return std::nullopt;
        }
        std::string_view line = body.substr(pos, *lf - pos);
        pos = *lf + 1;
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            part.content_start = pos;
            return part;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        if (intake::iequals_ascii(state::trim_unicode(line.substr(0, colon)), "content-disposition") &&
            header_param(line.substr(colon + 1), "name") == std::optional<std::string_view>("payload_json")) {
            part.is_payload = true;
        }
    }
}

std::expected<std::string_view, std::string_view> payload_part(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    auto at = find_bytes(body, delimiter, 0);
    while (at) {
        const std::size_t after = *at + delimiter.size();
        if (body.substr(after, 2) == "--") {
            break;
        }
        const auto lf = find_bytes(body, "\n", after);
        if (!lf) {
            break;
        }
        const auto part = read_part_headers(body, *lf + 1);
        if (!part) {
            break;
        }
        const auto next = find_bytes(body, delimiter, part->content_start);
        if (!next) {
            break;
        }
        if (part->is_payload) {
            std::string_view content = body.substr(part->content_start, *next - part->content_start);
            if (content.ends_with('\n')) {
                content.remove_suffix(1);
            }
            if (content.ends_with('\r')) {
                content.remove_suffix(1);
            }
            return content;
        }
        at = next;
    }
    return std::unexpected(kNoPayload);
}

}  // namespace

std::string_view content_type_text(std::optional<std::string_view> header) {
    if (!header) {
        return {};
    }
    for (char c : *header) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 32 || b > 126)) {
            return {};
        }
    }
    return *header;
}

std::optional<std::string_view> header_param(std::string_view value, std::string_view name) {
    const std::size_t first = value.find(';');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(first + 1);
    while (true) {
        const std::size_t semi = rest.find(';');
        const std::string_view piece = rest.substr(0, semi);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && intake::iequals_ascii(state::trim_unicode(piece.substr(0, eq)), name)) {
            std::string_view v = state::trim_unicode(piece.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                v = v.substr(1, v.size() - 2);
            }
            return v;
        }
        if (semi == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(semi + 1);
    }
}

std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle, std::size_t start) {
    if (needle.empty() || start > haystack.size()) {
        return std::nullopt;
    }
    // glibc's memmem is linear in the haystack for any needle, unlike a naive search that a chosen
    // boundary could make quadratic over a 16 MiB body.
    const void* hit = ::memmem(haystack.data() + start, haystack.size() - start, needle.data(), needle.size());
    if (hit == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

std::expected<std::string_view, std::string_view> extract_payload_json(std::string_view content_type,
                                                                       std::string_view body) {
    const std::string_view media = state::trim_unicode(content_type.substr(0, content_type.find(';')));
    if (!intake::iequals_ascii(media, "multipart/form-data")) {
        return body;
    }
    const auto boundary = header_param(content_type, "boundary");
    if (!boundary) {
        return std::unexpected(kNoBoundary);
    }
    return payload_part(body, *boundary);
}

std::optional<double> parse_iso_duration(std::optional<std::string_view> input) {
    if (!input) {
        return std::nullopt;
    }
    std::string_view s = state::trim_unicode(*input);
    double sign = 1;
    if (s.starts_with('-')) {
        sign = -1;
        s.remove_prefix(1);
    } else if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    if (!s.starts_with('P') && !s.starts_with('p')) {
        return std::nullopt;
    }
    s.remove_prefix(1);
    bool time_part = false;
    bool any = false;
    double total = 0;
    while (!s.empty()) {
        if (!time_part && (s.front() == 'T' || s.front() == 't')) {
            time_part = true;
            s.remove_prefix(1);
            continue;
        }
        std::size_t letter = 0;
        while (letter < s.size() && !is_ascii_letter(s[letter])) {
            ++letter;
        }
        if (letter == s.size()) {
            return std::nullopt;
        }
        const auto number = parse_decimal(std::string(s.substr(0, letter)));
        const auto unit = unit_seconds(s[letter], time_part);
        if (!number || !unit) {
            return std::nullopt;
        }
        total += *number * *unit;
        any = true;
        s.remove_prefix(letter + 1);
    }
    if (!any) {
        return std::nullopt;
    }
    return std::round(sign * total * 1000.0) / 1000.0;
}

const Value* most_valuable_item(const Value& items) {
    if (!items.is_array()) {
        return nullptr;
    }
    const Value* best = nullptr;
    std::int64_t best_value = 0;
    for (const Value& item : items) {
        const std::int64_t v = stack_value(item);
        if (best == nullptr || v >= best_value) {
            best = &item;
            best_value = v;
        }
    }
    return best;
}

std::optional<std::string> get_name_field(const Value* value) {
    const auto name = text(member(value, "name"));
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

std::optional<Value> to_game_event(const Value& notification, std::int64_t received_ms) {
    const auto type = text(member(&notification, "type"));
    if (!type) {
        return std::nullopt;
    }
    const Value* extra = member(&notification, "extra");
    const Notification n{std::string(text(member(&notification, "playerName")).value_or("")),
                         event_time(notification, received_ms), extra != nullptr && extra->is_object() ? extra : nullptr};
    if (*type == "KILL_COUNT") return kill_count(n);
    if (*type == "DEATH") return death(n);
    if (*type == "LOOT") return loot(n);
    if (*type == "PET") return pet(n);
    if (*type == "COLLECTION") return collection(n);
    return std::nullopt;
}

}  // namespace tickreel::dink
