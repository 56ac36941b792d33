#include "history/records.h"

#include <array>
#include <limits>

#include "json/reader.h"
#include "json/value.h"

namespace tickreel::history {

namespace {

using json::Field;
using json::Reader;
using json::RecordShape;

constexpr std::array<Field, 16> kKillFields = {{{"id", true},
                                                {"ts", true},
                                                {"bossKey", true},
                                                {"boss", true},
                                                {"icon"},
                                                {"raid"},
                                                {"secs"},
                                                {"source"},
                                                {"start"},
                                                {"kc"},
                                                {"pb"},
                                                {"gamePb"},
                                                {"deaths"},
                                                {"splits"},
                                                {"keptId"},
                                                {"from"}}};
constexpr std::array<Field, 7> kDeathFields = {
    {{"id", true}, {"ts", true}, {"bossKey"}, {"boss"}, {"icon"}, {"keptId"}, {"from"}}};
constexpr RecordShape kKillShape{"Kill", kKillFields};
constexpr RecordShape kDeathShape{"Death", kDeathFields};

// A line as history.jsonl holds it: "v" and "type" before the record's own keys.
template <std::size_t N>
constexpr std::array<Field, N + 2> with_line_head(const std::array<Field, N>& fields) {
    std::array<Field, N + 2> out{{{"v"}, {"type", true}}};
    for (std::size_t i = 0; i < N; ++i) out[i + 2] = fields[i];
    return out;
}
constexpr auto kKillLineFields = with_line_head(kKillFields);
constexpr auto kDeathLineFields = with_line_head(kDeathFields);
constexpr RecordShape kKillLineShape{"Kill", kKillLineFields};
constexpr RecordShape kDeathLineShape{"Death", kDeathLineFields};

Status optional_text(Reader& r, std::optional<std::string>& out) {
    return json::assign_optional(r, out, json::read_text);
}
Status optional_i64(Reader& r, std::optional<std::int64_t>& out) {
    return json::assign_optional(r, out, json::read_i64);
}
Status optional_f64(Reader& r, std::optional<double>& out) { return json::assign_optional(r, out, json::read_f64); }
Status optional_value(Reader& r, std::optional<json::Value>& out) {
    return json::assign_optional(r, out, [](Reader& rr) { return rr.read_value(); });
}

Result<std::uint32_t> read_u32(Reader& r) {
    auto v = json::read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint32_t>(*v);
}

Status read_kill_field(Reader& r, Kill& k, std::size_t i) {
    switch (i) {
        case 0:
            return json::assign(json::read_text(r), k.id);
        case 1:
            return json::assign(json::read_i64(r), k.ts);
        case 2:
            return json::assign(json::read_text(r), k.boss_key);
        case 3:
            return json::assign(json::read_text(r), k.boss);
        case 4:
            return optional_text(r, k.icon);
        case 5:
            return json::assign(json::read_boolean(r), k.raid);
        case 6:
            return optional_f64(r, k.secs);
        case 7:
            return optional_text(r, k.source);
        case 8:
            return optional_i64(r, k.start);
        case 9:
            return optional_i64(r, k.kc);
        case 10:
            return json::assign(json::read_boolean(r), k.pb);
        case 11:
            return optional_f64(r, k.game_pb);
        case 12:
            return json::assign(read_u32(r), k.deaths);
        case 13:
            return optional_value(r, k.splits);
        case 14:
            return optional_text(r, k.kept_id);
        default:
            return json::assign(json::read_text(r), k.from);
    }
}

Status read_death_field(Reader& r, Death& d, std::size_t i) {
    switch (i) {
        case 0:
            return json::assign(json::read_text(r), d.id);
        case 1:
            return json::assign(json::read_i64(r), d.ts);
        case 2:
            return optional_text(r, d.boss_key);
        case 3:
            return optional_text(r, d.boss);
        case 4:
            return optional_text(r, d.icon);
        case 5:
            return optional_text(r, d.kept_id);
        default:
            return json::assign(json::read_text(r), d.from);
    }
}

template <typename Record, typename ReadField>
Result<Record> read_whole(std::string_view text, const RecordShape& shape, ReadField read_field) {
    // Events kept inside a record's splits are free values: a repeated key keeps its last value there.
    Reader r(text, {json::Duplicates::keep_last});
    Record record;
    if (auto s = json::read_record(r, shape, [&](std::size_t i) { return read_field(r, record, i); }); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return record;
}

// The line's record when it reads whole with "type" given once as `type`; none on anything else, which
// costs no message, so the caller can read such a line the long way.
template <typename Record, typename ReadField>
std::optional<Record> read_line_of_type(std::string_view line, const RecordShape& shape, std::string_view type,
                                        ReadField read_field) {
    Reader r(line, {json::Duplicates::keep_last});
    Record record;
    bool typed = false;
    auto field = [&](std::size_t i) -> Status {
        if (i == 0) return r.skip_value();
        if (i > 1) return read_field(r, record, i - 2);
        auto word = r.read_string_view();
        if (!word) return std::unexpected(std::move(word.error()));
        typed = *word == type;
        return {};
    };
    if (!json::read_record(r, shape, field) || !typed || !r.finish()) return std::nullopt;
    return record;
}

void write_head(json::TextWriter& w, std::string_view type) {
    w.begin_object();
    json_text::write_u64(w, "v", 1);
    json_text::write_str(w, "type", type);
}

}  // namespace

std::string to_json_line(const Kill& k) {
    json::TextWriter w;
    write_head(w, "kill");
    json_text::write_str(w, "id", k.id);
    json_text::write_i64(w, "ts", k.ts);
    json_text::write_str(w, "bossKey", k.boss_key);
    json_text::write_str(w, "boss", k.boss);
    json_text::write_opt_string(w, "icon", k.icon);
    json_text::write_bool(w, "raid", k.raid);
    json_text::write_opt_f64(w, "secs", k.secs);
    json_text::write_opt_string(w, "source", k.source);
    json_text::write_opt_i64(w, "start", k.start);
    json_text::write_opt_i64(w, "kc", k.kc);
    json_text::write_bool(w, "pb", k.pb);
    json_text::write_opt_f64(w, "gamePb", k.game_pb);
    json_text::write_u32(w, "deaths", k.deaths);
    json_text::write_opt_value(w, "splits", k.splits);
    json_text::write_opt_string(w, "keptId", k.kept_id);
    json_text::write_str(w, "from", k.from);
    w.end_object();
    return w.take();
}

std::string to_json_line(const Death& d) {
    json::TextWriter w;
    write_head(w, "death");
    json_text::write_str(w, "id", d.id);
    json_text::write_i64(w, "ts", d.ts);
    json_text::write_opt_string(w, "bossKey", d.boss_key);
    json_text::write_opt_string(w, "boss", d.boss);
    json_text::write_opt_string(w, "icon", d.icon);
    json_text::write_opt_string(w, "keptId", d.kept_id);
    json_text::write_str(w, "from", d.from);
    w.end_object();
    return w.take();
}

json::Value to_value(const Kill& k) {
    using namespace json_value;
    json::Value v = json::Value::object();
    put_str(v, "id", k.id);
    put_i64(v, "ts", k.ts);
    put_str(v, "bossKey", k.boss_key);
    put_str(v, "boss", k.boss);
    put_opt_string(v, "icon", k.icon);
    put_bool(v, "raid", k.raid);
    put_opt_f64(v, "secs", k.secs);
    put_opt_string(v, "source", k.source);
    put_opt_i64(v, "start", k.start);
    put_opt_i64(v, "kc", k.kc);
    put_bool(v, "pb", k.pb);
    put_opt_f64(v, "gamePb", k.game_pb);
    put_u32(v, "deaths", k.deaths);
    put_opt_value(v, "splits", k.splits);
    put_opt_string(v, "keptId", k.kept_id);
    put_str(v, "from", k.from);
    return v;
}

json::Value to_value(const Death& d) {
    using namespace json_value;
    json::Value v = json::Value::object();
    put_str(v, "id", d.id);
    put_i64(v, "ts", d.ts);
    put_opt_string(v, "bossKey", d.boss_key);
    put_opt_string(v, "boss", d.boss);
    put_opt_string(v, "icon", d.icon);
    put_opt_string(v, "keptId", d.kept_id);
    put_str(v, "from", d.from);
    return v;
}

Result<Kill> read_kill(std::string_view text) { return read_whole<Kill>(text, kKillShape, read_kill_field); }
Result<Death> read_death(std::string_view text) { return read_whole<Death>(text, kDeathShape, read_death_field); }
std::optional<Kill> read_kill_line(std::string_view line) {
    return read_line_of_type<Kill>(line, kKillLineShape, "kill", read_kill_field);
}
std::optional<Death> read_death_line(std::string_view line) {
    return read_line_of_type<Death>(line, kDeathLineShape, "death", read_death_field);
}
Result<Kill> kill_of_value(const json::Value& value) { return read_kill(json::dump(value)); }
Result<Death> death_of_value(const json::Value& value) { return read_death(json::dump(value)); }

}  // namespace tickreel::history
