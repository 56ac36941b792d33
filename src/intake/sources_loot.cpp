/*
 * Reads what has been added to a loot log and turns single lines into events. `read_new_lines`
 * hands on complete lines and keeps its progress in the caller's `place`, where the next call goes
 * on; `loot_event` parses one line by itself and shares no state with the reading. Lines without a
 * text name, pickpocketing and old records give no event, while odd prices, quantities or counts
 * become 0 or null and the record is kept.
 */
#include "intake/sources_loot.h"

#include <algorithm>
#include <string>

#include "base/sat.h"
#include "base/text.h"
#include "game/bosses.h"
#include "intake/dink.h"
#include "intake/sources_time.h"
#include "platform/file_details.h"

namespace tickreel::sources {

namespace {

using Value = nlohmann::json;

constexpr std::int64_t kOldMs = 600'000;
constexpr std::int64_t kNowWithinMs = 10'000;

const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Hands on the lines of `bytes` (complete lines only), which start at `offset` in the file.
void hand_lines(std::string_view bytes, std::uint64_t offset, const std::function<void(const LootLine&)>& each) {
    // Relies on `bytes` ending in a newline: without one, `end` would be npos, `end + 1` would
    // wrap to 0 and the loop would never finish. "ab\ncd\n" at offset 100 hands on "ab" at 100 and
    // "cd" at 103.
    for (std::size_t start = 0; start < bytes.size();) {
        const auto end = bytes.find('\n', start);
        each(LootLine{offset + start, bytes.substr(start, end - start)});
        start = end + 1;
    }
}

// The record's time: its "date" when that reads as a local time no more than 10 minutes old (the time
// now when it is within 10 s of now); now when it doesn't read. Nothing for an old record.
std::optional<std::int64_t> record_time(const Value& record, std::int64_t now) {
    const Value* date = member(record, "date");
    if (!date || !date->is_string()) return now;
    const auto local = read_loot_date(date->get_ref<const std::string&>());
    const auto instant = local ? local_to_unix_ms(*local, now) : std::nullopt;
    if (!instant) return now;
    if (sat_sub(now, *instant) > kOldMs) return std::nullopt;
    // A date 8 s off becomes now, one 3 minutes back is kept, and one 11 minutes back was dropped
    // above. A date more than 10 s ahead is kept as well.
    if (sat_sub(now, *instant) <= kNowWithinMs && sat_sub(*instant, now) <= kNowWithinMs) return now;
    return instant;
}

std::int64_t drop_value(const Value& drop) {
    return sat_mul(dink::whole_number(member(drop, "price")).value_or(0),
                   dink::whole_number(member(drop, "quantity")).value_or(0));
}

// The sum of the drops' values, and the name of the most valuable one (the later of equals).
std::pair<std::int64_t, Value> value_and_top(const Value* drops) {
    std::int64_t total = 0, best = 0;
    Value top = nullptr;
    if (!drops || !drops->is_array()) return {total, top};
    for (const Value& drop : *drops) {
        const std::int64_t value = drop_value(drop);
        total = sat_add(total, value);
        // Drops worth 300, 300 and 0 give a total of 600 and the second one's name. When the best
        // drop has no text name, the top is null rather than an earlier drop's name.
        if (value > 0 && value >= best) {
            best = value;
            const Value* name = member(drop, "name");
            top = name && name->is_string() ? *name : Value(nullptr);
        }
    }
    return {total, top};
}

Value kill_count(const Value& record) {
    const auto kc = dink::whole_number(member(record, "killCount"));
    return kc && *kc >= 0 ? Value(*kc) : Value(nullptr);
}

std::optional<Value> parse_record(std::string_view line) {
    // Made valid UTF-8 first, since the JSON parser refuses other text. `body` looks into
    // `decoded`, which has to outlive the parse.
    const std::string decoded = text::lossy_utf8(line);
    std::string_view body = decoded;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    body = text::trim(body);
    if (body.empty()) return std::nullopt;
    Value record = Value::parse(body, nullptr, false);
    const Value* name = member(record, "name");
    if (!name || !name->is_string()) return std::nullopt;
    return record;
}

}  // namespace

Status read_new_lines(int fd, std::uint64_t length, LootLogPlace& place,
                      const std::function<void(const LootLine&)>& each, std::size_t chunk_bytes) {
    std::string chunk;
    for (std::uint64_t pos = place.resume(); pos < length;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, length - pos)));
        const auto got = platform::read_at(fd, pos, chunk);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        const std::string_view bytes(chunk.data(), *got);
        // Inside an overlong line: drops the bytes up to its newline. `skipped_to` stays in
        // `place`, so a later call carries on skipping instead of taking the line's rest for a
        // record.
        if (place.skipped_to) {
            const auto end = bytes.find('\n');
            pos += end == std::string_view::npos ? bytes.size() : end + 1;
            place.skipped_to = pos;
            if (end != std::string_view::npos) place = {pos, std::nullopt};
            continue;
        }
        const auto last = bytes.rfind('\n');
        if (last == std::string_view::npos) {
            // A chunk that isn't full ends in a line without its newline yet, which is left for
            // the next call. A full one means that the line doesn't fit the chunk, so it is
            // skipped.
            if (bytes.size() < chunk_bytes) break;
            pos += bytes.size();
            place.skipped_to = pos;
            continue;
        }
        place.offset = pos + last + 1;
        hand_lines(bytes.substr(0, last + 1), pos, each);
        pos = place.offset;
    }
    return {};
}

std::optional<nlohmann::json> loot_event(std::string_view line, std::int64_t now) {
    auto record = parse_record(line);
    if (!record) return std::nullopt;
    const Value* type = member(*record, "type");
    const std::string loot_type = type && type->is_string() ? type->get<std::string>() : "UNKNOWN";
    if (loot_type == "PICKPOCKET") return std::nullopt;
    const auto ts = record_time(*record, now);
    if (!ts) return std::nullopt;
    // parse_record has made sure of a text name, so get_ref can't throw here.
    const std::string& name = (*record)["name"].get_ref<const std::string&>();
    auto [value, top] = value_and_top(member(*record, "drops"));
    const Value* level = member(*record, "level");
    Value e = {{"type", "loot"},
               {"ts", *ts},
               {"name", name},
               {"level", level ? *level : Value(nullptr)},
               {"kc", kill_count(*record)},
               {"value", value},
               {"top", std::move(top)},
               {"lootType", loot_type},
               {"source", "lootlogger"}};
    if (const auto slug = game::boss_slug(name)) e["icon"] = std::string(*slug);
    return e;
}

}  // namespace tickreel::sources
