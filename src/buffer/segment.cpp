#include "buffer/segment.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/writer.h"

namespace tickreel::buffer {
namespace {

using Json = nlohmann::json;
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

enum class Field { run, file, pdt, dur, seen, bytes };
constexpr std::array<std::string_view, 6> kFieldNames{"run", "file", "pdt", "dur", "seen", "bytes"};

std::optional<Field> field_named(std::string_view key) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i] == key) return static_cast<Field>(i);
    }
    return std::nullopt;
}

std::string_view name_of(Field f) { return kFieldNames[static_cast<std::size_t>(f)]; }

// One JSON scalar as the SAX reader or a value hands it over.
struct Scalar {
    enum class Kind { null, boolean, i64, u64, f64, string, nested } kind = Kind::null;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    std::string s;
};

std::string describe(const Scalar& v) {
    switch (v.kind) {
        case Scalar::Kind::null: return "null";
        case Scalar::Kind::boolean: return "boolean";
        case Scalar::Kind::i64: return fmt::format("integer `{}`", v.i);
        case Scalar::Kind::u64: return fmt::format("integer `{}`", v.u);
        case Scalar::Kind::f64: return fmt::format("floating point `{}`", v.f);
        case Scalar::Kind::string: return fmt::format("string \"{}\"", v.s);
        case Scalar::Kind::nested: return "map or sequence";
    }
    return "value";
}

Error invalid_type(const Scalar& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

std::optional<std::int64_t> as_i64(const Scalar& v) {
    if (v.kind == Scalar::Kind::i64) return v.i;
    if (v.kind == Scalar::Kind::u64 && v.u <= static_cast<std::uint64_t>(kI64Max)) {
        return static_cast<std::int64_t>(v.u);
    }
    return std::nullopt;
}

// Fills the segment's fields one value at a time, by the record's reading rules.
class SegmentBuilder {
public:
    Status set(Field f, Scalar v) {
        auto index = static_cast<std::size_t>(f);
        if (have_[index]) return fail(fmt::format("duplicate field `{}`", name_of(f)));
        have_[index] = true;
        return assign(f, std::move(v));
    }

    Result<Segment> finish() {
        for (Field f : {Field::run, Field::file, Field::pdt, Field::dur}) {
            if (!have_[static_cast<std::size_t>(f)]) return fail(fmt::format("missing field `{}`", name_of(f)));
        }
        return std::move(segment_);
    }

private:
    Status assign(Field f, Scalar v) {
        switch (f) {
            case Field::run:
            case Field::file:
                if (v.kind != Scalar::Kind::string) return fail(invalid_type(v, "a string"));
                (f == Field::run ? segment_.run : segment_.file) = std::move(v.s);
                return {};
            case Field::pdt: {
                auto i = as_i64(v);
                if (!i) return fail(invalid_type(v, "i64"));
                segment_.pdt = *i;
                return {};
            }
            case Field::dur:
                if (v.kind == Scalar::Kind::f64) segment_.dur = v.f;
                else if (v.kind == Scalar::Kind::i64) segment_.dur = static_cast<double>(v.i);
                else if (v.kind == Scalar::Kind::u64) segment_.dur = static_cast<double>(v.u);
                else return fail(invalid_type(v, "f64"));
                return {};
            case Field::seen: {
                if (v.kind == Scalar::Kind::null) return {};
                auto i = as_i64(v);
                if (!i) return fail(invalid_type(v, "i64"));
                segment_.seen = *i;
                return {};
            }
            case Field::bytes:
                if (v.kind != Scalar::Kind::u64) return fail(invalid_type(v, "u64"));
                segment_.bytes = v.u;
                return {};
        }
        return {};
    }

    Segment segment_;
    std::array<bool, 6> have_{};
};

// SAX reader of one line: an object in any key order or an array in field order; values of
// unknown keys are skipped whatever their depth.
class LineReader : public nlohmann::json_sax<Json> {
public:
    bool null() override { return scalar({}); }
    bool boolean(bool) override { return scalar({.kind = Scalar::Kind::boolean}); }
    bool number_integer(std::int64_t v) override { return scalar({.kind = Scalar::Kind::i64, .i = v}); }
    bool number_unsigned(std::uint64_t v) override { return scalar({.kind = Scalar::Kind::u64, .u = v}); }
    bool number_float(double v, const std::string&) override { return scalar({.kind = Scalar::Kind::f64, .f = v}); }
    bool string(std::string& v) override { return scalar({.kind = Scalar::Kind::string, .s = std::move(v)}); }
    bool binary(binary_t&) override { return refuse("binary"); }

    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }

    bool key(std::string& k) override {
        if (depth_ == 1) current_ = field_named(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return refuse(e.what());
    }

    Result<Segment> result() {
        if (error_) return fail(*error_);
        return builder_.finish();
    }

private:
    bool refuse(std::string message) {
        if (!error_) error_ = Error(std::move(message));
        return false;
    }

    bool open(bool array) {
        if (depth_ == 0) {
            top_is_array_ = array;
        } else if (depth_ == 1) {
            if (top_is_array_ && position_ >= kFieldNames.size()) return refuse("invalid length, expected at most 6 elements");
            if (field_here()) return refuse(invalid_type({.kind = Scalar::Kind::nested}, "a field value").message);
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) after_value();
        return true;
    }

    // The field that a value at depth 1 would fill.
    std::optional<Field> field_here() const {
        if (!top_is_array_) return current_;
        if (position_ >= kFieldNames.size()) return std::nullopt;
        return static_cast<Field>(position_);
    }

    bool scalar(Scalar v) {
        if (depth_ == 0) return refuse(invalid_type(v, "struct Segment").message);
        if (depth_ > 1) return true;
        if (top_is_array_ && position_ >= kFieldNames.size()) return refuse("invalid length, expected at most 6 elements");
        if (auto f = field_here()) {
            if (auto st = builder_.set(*f, std::move(v)); !st) return refuse(st.error().message);
        }
        after_value();
        return true;
    }

    void after_value() {
        if (top_is_array_) ++position_;
        current_.reset();
    }

    SegmentBuilder builder_;
    std::optional<Error> error_;
    std::optional<Field> current_;
    std::size_t depth_ = 0;
    std::size_t position_ = 0;
    bool top_is_array_ = false;
};

Scalar scalar_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::boolean: return {.kind = Scalar::Kind::boolean};
        case Json::value_t::number_integer: return {.kind = Scalar::Kind::i64, .i = v.get<std::int64_t>()};
        case Json::value_t::number_unsigned: return {.kind = Scalar::Kind::u64, .u = v.get<std::uint64_t>()};
        case Json::value_t::number_float: return {.kind = Scalar::Kind::f64, .f = v.get<double>()};
        case Json::value_t::string: return {.kind = Scalar::Kind::string, .s = v.get<std::string>()};
        default: return {.kind = Scalar::Kind::nested};
    }
}

}  // namespace

std::size_t SegmentKeyHash::operator()(const SegmentKey& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.first);
    return h ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::string segment_json(const Segment& segment) {
    json::TextWriter w;
    w.begin_object();
    json_text::write_str(w, "run", segment.run);
    json_text::write_str(w, "file", segment.file);
    json_text::write_i64(w, "pdt", segment.pdt);
    json_text::write_f64(w, "dur", segment.dur);
    if (segment.seen) json_text::write_i64(w, "seen", *segment.seen);
    json_text::write_u64(w, "bytes", segment.bytes);
    w.end_object();
    return w.take();
}

std::string segment_line(const Segment& segment) {
    std::string line = segment_json(segment);
    line.push_back('\n');
    return line;
}

Result<Segment> read_segment_line(std::string_view line) {
    LineReader reader;
    Json::sax_parse(line.begin(), line.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
    return reader.result();
}

Result<Segment> segment_from_value(const nlohmann::json& value) {
    if (!value.is_object()) return fail(invalid_type(scalar_of(value), "struct Segment"));
    SegmentBuilder builder;
    for (const auto& [key, item] : value.items()) {
        auto f = field_named(key);
        if (!f) continue;
        if (auto st = builder.set(*f, scalar_of(item)); !st) return fail(st.error());
    }
    return builder.finish();
}

Result<std::vector<Segment>> deserialize_list(const nlohmann::json& value) {
    if (!value.is_array()) return fail(invalid_type(scalar_of(value), "a sequence"));
    std::vector<Segment> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto segment = segment_from_value(item);
        if (!segment) return fail(segment.error());
        out.push_back(std::move(*segment));
    }
    return out;
}

bool is_plausible_duration(double secs) { return std::isfinite(secs) && secs > 0.0 && secs <= 3600.0; }

std::int64_t duration_ms(double secs) {
    if (std::isnan(secs)) return 0;
    double ms = std::trunc(secs * 1000.0);
    if (ms >= 9223372036854775807.0) return kI64Max;
    if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace tickreel::buffer
