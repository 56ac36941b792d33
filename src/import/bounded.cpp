/*
 * Reads JSON values into loosely typed slots while limiting the memory that stored lists may take.
 * For a list, at_kind checks the kind, read_list fetches the entries, and append_entry asks
 * charge_growth for room whenever the vector is full. The charge comes out of a per-thread budget
 * that ArmedBudget sets before a read and resets after it, so the read has to run on the thread
 * that armed it. Values of an unexpected kind are consumed to their end, leaving the reader at the
 * next one.
 */
#include "import/bounded.h"

#include <algorithm>

#include "base/text.h"
#include "json/reader.h"

namespace tickreel::import {

namespace {

thread_local EntryBudget budget;

constexpr std::size_t quoted_key_chars = 40;

bool shown_as_replacement(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

// The limit counts characters, not bytes: 40 characters of three bytes each are quoted whole, as
// 120 bytes.
std::string printable_key(std::string_view key) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < key.size() && chars < quoted_key_chars; ++chars) {
        auto cp = static_cast<std::uint32_t>(text::next_scalar(key, i));
        text::append_utf8(out, shown_as_replacement(cp) ? 0xFFFD : cp);
    }
    return out;
}

Status end_of_text(const json::Reader& r) { return fail(r.peek_error("EOF while parsing a value")); }

// A value of a kind its slot does not take: read to its end, nothing kept.
Status read_as_other(json::Reader& r, json::Kind kind) {
    switch (kind) {
        case json::Kind::array:
        case json::Kind::object:
            return read_through(r);
        case json::Kind::string: {
            auto s = r.read_string_view();
            if (!s) return fail(std::move(s.error()));
            return {};
        }
        case json::Kind::end:
            return end_of_text(r);
        default:
            return r.skip_value_unleveled();
    }
}

}  // namespace

EntryBudget& entry_budget() { return budget; }

// Overwrites the thread's budget, so a second ArmedBudget inside the same read would refill it and
// clear the exhausted flag.
ArmedBudget::ArmedBudget() { budget = {armed_budget, false}; }

ArmedBudget::~ArmedBudget() {
    if (armed_) disarm();
}

bool ArmedBudget::disarm() {
    bool exhausted = budget.exhausted;
    budget = {};
    armed_ = false;
    return exhausted;
}

// An empty list grows by 4 and a longer one doubles: 4, 8, 16 and so on up to 16,384, where only
// 3,616 more are granted so that the total stops at 20,000. At a weight of 24 the first step costs
// 96 bytes. Freeing a list gives nothing back, so the budget limits the sum of all growth during a
// read.
Status charge_growth(std::size_t count, std::size_t& grow_by, std::size_t weight) {
    auto refuse = [] {
        budget.exhausted = true;
        return fail(std::string(too_many_entries));
    };
    if (count >= max_entries) return refuse();
    grow_by = std::min(std::max<std::size_t>(count, 4), max_entries - count);
    const std::uint64_t cost = std::uint64_t{grow_by} * weight;
    if (budget.bytes_left < cost) return refuse();
    budget.bytes_left -= cost;
    return {};
}

// The next value must be a list or an object: only object is tested for, and anything else is
// handed to begin_array.
Status read_through(json::Reader& r) {
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    const bool object = *kind == json::Kind::object;
    if (auto s = object ? r.begin_object() : r.begin_array(); !s) return s;
    for (;;) {
        if (object) {
            auto key = r.next_key();
            if (!key) return fail(std::move(key.error()));
            if (!*key) return {};
        } else {
            auto more = r.next_element();
            if (!more) return fail(std::move(more.error()));
            if (!*more) return {};
        }
        if (auto s = r.skip_value_unleveled(); !s) return s;
    }
}

Status read_loose_into(json::Reader& r, LooseValue& out) {
    using Kind = LooseValue::Kind;
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    out = {};
    switch (*kind) {
        case json::Kind::end:
            return end_of_text(r);
        case json::Kind::null:
            out.kind = Kind::null;
            return r.read_null();
        case json::Kind::boolean: {
            auto b = r.read_bool();
            if (!b) return fail(std::move(b.error()));
            out.kind = Kind::boolean;
            out.truth = *b;
            return {};
        }
        case json::Kind::number: {
            auto n = r.read_number();
            if (!n) return fail(std::move(n.error()));
            out.kind = Kind::number;
            // Every number is kept as a double, so integers beyond 2^53 can lose their last
            // digits.
            out.number = n->as_f64();
            return {};
        }
        case json::Kind::string: {
            auto s = r.read_string_view();
            if (!s) return fail(std::move(s.error()));
            out.kind = Kind::text;
            out.text.assign(*s);
            return {};
        }
        default:
            out.kind = Kind::other;
            return read_through(r);
    }
}

Result<bool> at_kind(json::Reader& r, Form& form, json::Kind expected) {
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == expected) {
        form = Form::value;
        return true;
    }
    Status s;
    if (*kind == json::Kind::null) {
        form = Form::null;
        s = r.read_null();
    } else {
        form = Form::other;
        s = read_as_other(r, *kind);
    }
    if (!s) return fail(std::move(s.error()));
    return false;
}

Status read_value_within_budget(json::Reader& r, LooseList& out) {
    return read_list(r, out, loose_entry_weight, read_loose_into);
}

Status read_values_within_budget(json::Reader& r, LooseRows& out) {
    return read_list(r, out, loose_entry_weight, read_value_within_budget);
}

Error duplicate_key(const json::Reader& r, std::string_view key) {
    return r.key_error(json::duplicate_field(printable_key(key)));
}

}  // namespace tickreel::import
