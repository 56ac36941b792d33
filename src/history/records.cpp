/*
 * Turns kill and death records into history lines and in-memory objects and reads them back. One
 * field table per record type drives the text side: the key lists for the reader, the member that
 * a key index fills and the order in which a line is written come from it. A line carries two
 * extra keys in front, so the line readers shift the index by two before they reach the shared
 * field reader. The object form is built by hand, key by key, and is read back by printing it and
 * parsing that text.
 */
#include "history/records.h"

#include <array>
#include <limits>

#include "json/fields.h"
#include "json/reader.h"
#include "json/value.h"

namespace tickreel::history {

using json_text::Field;

// The position in this tuple is the index the readers pass around, and the line is written in the
// same order, so moving an entry changes the stored key order. `approximate` has no entry, which
// is what keeps it out of the line.
constexpr auto record_fields(std::type_identity<Kill>) {
    return std::tuple{Field{"id", &Kill::id, json_text::required},
                      Field{"ts", &Kill::ts, json_text::required},
                      Field{"bossKey", &Kill::boss_key, json_text::required},
                      Field{"boss", &Kill::boss, json_text::required},
                      Field{"icon", &Kill::icon},
                      Field{"raid", &Kill::raid},
                      Field{"secs", &Kill::secs},
                      Field{"source", &Kill::source},
                      Field{"start", &Kill::start},
                      Field{"kc", &Kill::kc},
                      Field{"pb", &Kill::pb},
                      Field{"gamePb", &Kill::game_pb},
                      Field{"deaths", &Kill::deaths},
                      Field{"splits", &Kill::splits},
                      Field{"keptId", &Kill::kept_id},
                      Field{"from", &Kill::from}};
}

constexpr auto record_fields(std::type_identity<Death>) {
    return std::tuple{Field{"id", &Death::id, json_text::required},
                      Field{"ts", &Death::ts, json_text::required},
                      Field{"bossKey", &Death::boss_key},
                      Field{"boss", &Death::boss},
                      Field{"icon", &Death::icon},
                      Field{"keptId", &Death::kept_id},
                      Field{"from", &Death::from}};
}

namespace {

using json::Reader;
using json::RecordShape;

// Taken from the same tuple as the field reader uses, so the index reported for a key fits the
// member that gets filled.
constexpr auto kKillFields = json_text::declared_keys(record_fields(std::type_identity<Kill>{}));
constexpr auto kDeathFields = json_text::declared_keys(record_fields(std::type_identity<Death>{}));
constexpr RecordShape kKillShape{"Kill", kKillFields};
constexpr RecordShape kDeathShape{"Death", kDeathFields};

// A line as history.jsonl holds it: "v" and "type" before the record's own keys.
template <std::size_t N>
constexpr std::array<json::Field, N + 2> with_line_head(const std::array<json::Field, N>& fields) {
    // The two head keys take indexes 0 and 1 and the record's own keys follow: `id`, at 0 in the
    // record's table, is 2 in a line's.
    std::array<json::Field, N + 2> out{{{"v"}, {"type", true}}};
    for (std::size_t i = 0; i < N; ++i) out[i + 2] = fields[i];
    return out;
}
constexpr auto kKillLineFields = with_line_head(kKillFields);
constexpr auto kDeathLineFields = with_line_head(kDeathFields);
constexpr RecordShape kKillLineShape{"Kill", kKillLineFields};
constexpr RecordShape kDeathLineShape{"Death", kDeathLineFields};

template <typename Record>
Status read_record_field(Reader& r, Record& record, std::size_t i) {
    return json_text::read_field_at(r, record, record_fields(std::type_identity<Record>{}), i);
}

// The shape gives the keys and `read_field` fills the member for an index. The record is handed
// out only once the reader has also finished without an error, so a half-filled one doesn't get
// out.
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
        // The value of `v` is passed over unread, so a line isn't turned away for its version.
        if (i == 0) return r.skip_value();
        if (i > 1) return read_field(r, record, i - 2);
        auto word = r.read_string_view();
        if (!word) return std::unexpected(std::move(word.error()));
        // A wrong word doesn't stop the pass; the flag is tested after the object has been read.
        typed = *word == type;
        return {};
    };
    // The order matters: `typed` has its final value only after read_record has run.
    if (!json::read_record(r, shape, field) || !typed || !r.finish()) return std::nullopt;
    return record;
}

// Leaves the object open, so the caller has to add the fields and end the object itself.
void write_head(json::TextWriter& w, std::string_view type) {
    w.begin_object();
    json_text::write_u64(w, "v", 1);
    json_text::write_str(w, "type", type);
}

}  // namespace

std::string to_json_line(const Kill& k) {
    json::TextWriter w;
    write_head(w, "kill");
    json_text::write_fields(w, k, record_fields(std::type_identity<Kill>{}));
    w.end_object();
    return w.take();
}

std::string to_json_line(const Death& d) {
    json::TextWriter w;
    write_head(w, "death");
    json_text::write_fields(w, d, record_fields(std::type_identity<Death>{}));
    w.end_object();
    return w.take();
}

// Written out apart from the tuple in record_fields, so a field added there must be added here
// too, or it is lost when a kill goes through its value form. The kinds of value must be ones
// read_kill accepts, because kill_of_value sends the object back through it.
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

Result<Kill> read_kill(std::string_view text) { return read_whole<Kill>(text, kKillShape, read_record_field<Kill>); }
Result<Death> read_death(std::string_view text) {
    return read_whole<Death>(text, kDeathShape, read_record_field<Death>);
}
std::optional<Kill> read_kill_line(std::string_view line) {
    return read_line_of_type<Kill>(line, kKillLineShape, "kill", read_record_field<Kill>);
}
std::optional<Death> read_death_line(std::string_view line) {
    return read_line_of_type<Death>(line, kDeathLineShape, "death", read_record_field<Death>);
}
// Going through text puts the object under the same checks as read_kill: one that lacks `id` or
// holds a value of the wrong type comes back as an error.
Result<Kill> kill_of_value(const json::Value& value) { return read_kill(json::dump(value)); }
Result<Death> death_of_value(const json::Value& value) { return read_death(json::dump(value)); }

}  // namespace tickreel::history
