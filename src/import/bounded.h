// The bounded reader of replay data from outside: strict about grammar, repeated keys, list sizes, nesting
// and the memory all lists of one document may take; lenient about the kind of each value, which it only
// sorts (null, boolean, number, text, other) for the checks that come after the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/reader.h"

namespace tickreel::import {

// One value read without a declared kind. `other` is a list or an object, read through and dropped.
struct LooseValue {
    enum class Kind : std::uint8_t { absent, null, boolean, number, text, other };
    Kind kind = Kind::absent;
    bool truth = false;
    double number = 0;
    std::string text;

    bool operator==(const LooseValue&) const = default;
};

// A field whose declared kind is a record or a list: absent, null, a value of another kind, or the value.
enum class Form : std::uint8_t { absent, null, other, value };

template <typename T>
struct Lenient {
    Form form = Form::absent;
    T value{};

    bool has_value() const { return form == Form::value; }
};

using LooseList = Lenient<std::vector<LooseValue>>;
using LooseRows = Lenient<std::vector<LooseList>>;
// A list whose entries are records (each null, other or the record).
template <typename T>
using RecordList = Lenient<std::vector<Lenient<T>>>;

inline constexpr std::size_t max_entries = 20'000;
inline constexpr std::uint64_t armed_budget = 134'217'728;
inline constexpr std::uint64_t unlimited_budget = std::numeric_limits<std::uint64_t>::max();
// Fixed weights of the lists of loose values and of the document's own lists, charged per reserved entry.
inline constexpr std::size_t loose_entry_weight = 24;
inline constexpr std::size_t drawing_entry_weight = 192;
inline constexpr std::size_t event_entry_weight = 960;

inline constexpr std::string_view too_many_entries = "The replay data has more entries than the format allows";

// The room every stored list of one read may still take, and whether a read ran out of it; one per thread.
struct EntryBudget {
    std::uint64_t bytes_left = unlimited_budget;
    bool exhausted = false;
};
EntryBudget& entry_budget();

// Arms this thread's budget for one read of a document; disarming puts it back to unlimited even when the
// read ends by an exception.
class ArmedBudget {
public:
    ArmedBudget();
    ~ArmedBudget();
    ArmedBudget(const ArmedBudget&) = delete;
    ArmedBudget& operator=(const ArmedBudget&) = delete;

    // Whether the read ran out of entries; the budget is unlimited and the flag clear afterwards.
    bool disarm();

private:
    bool armed_ = true;
};

// The growth rule of every stored list: a full list of `count` entries grows by `grow_by`, paid from the
// budget at `weight` bytes an entry; past 20,000 entries or the budget it refuses and sets the flag.
Status charge_growth(std::size_t count, std::size_t& grow_by, std::size_t weight);

template <typename T>
Status append_entry(std::vector<T>& list, T&& entry, std::size_t weight = sizeof(T)) {
    if (list.size() == list.capacity()) {
        std::size_t grow_by = 0;
        if (auto s = charge_growth(list.size(), grow_by, weight); !s) return s;
        list.reserve(list.size() + grow_by);
    }
    list.push_back(std::move(entry));
    return {};
}

// One value as a loose value (never absent). A list or object takes one level while its content is read
// through without levels.
Status read_loose_into(json::Reader& r, LooseValue& out);
// One value as a list of loose values (null, other or the list).
Status read_value_within_budget(json::Reader& r, LooseList& out);
// One value as a list of lists of loose values.
Status read_values_within_budget(json::Reader& r, LooseRows& out);
// Reads a list or object through: one level for it, none for what it holds.
Status read_through(json::Reader& r);

// "duplicate field `k`" at the key's closing quote; at most 40 characters of the key are quoted, control and
// direction characters as U+FFFD, since the key comes from outside.
Error duplicate_key(const json::Reader& r, std::string_view key);

// At a value where a record (object) or a list (array) is expected: true when it is one, nothing consumed;
// otherwise reads null or a value of another kind to its end and sets `form`.
Result<bool> at_kind(json::Reader& r, Form& form, json::Kind expected);

// A declared key of record T: a loose value member, or a reader of its own for any other slot kind.
template <typename T>
struct Slot {
    std::string_view key;
    LooseValue T::*loose = nullptr;
    Status (*read)(json::Reader&, T&) = nullptr;
};

// The members of an object already entered, up to and with its closing brace: declared keys into their
// slots, a declared key given twice refused, every other key read through. Slots not seen stay absent.
template <typename T>
Status read_members(json::Reader& r, T& record, std::span<const Slot<T>> slots) {
    std::uint64_t seen = 0;
    for (;;) {
        // A repeated key is refused before its colon, so whatever follows it makes no difference.
        auto key = r.next_key_before_colon();
        if (!key) return fail(std::move(key.error()));
        if (!*key) return {};
        std::size_t i = 0;
        while (i < slots.size() && slots[i].key != **key) ++i;
        if (i < slots.size() && (seen & (std::uint64_t{1} << i))) return fail(duplicate_key(r, slots[i].key));
        if (auto s = r.take_colon(); !s) return s;
        if (i == slots.size()) {
            if (auto s = r.skip_value_unleveled(); !s) return s;
            continue;
        }
        seen |= std::uint64_t{1} << i;
        Status s = slots[i].loose ? read_loose_into(r, record.*(slots[i].loose)) : slots[i].read(r, record);
        if (!s) return s;
    }
}

// A value where a record is expected: an object is the record, null is null, anything else is read through.
template <typename T, typename ReadMembers>
Status read_record_with(json::Reader& r, Lenient<T>& out, ReadMembers&& read_record_members) {
    auto record = at_kind(r, out.form, json::Kind::object);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return {};
    if (auto s = r.begin_object(); !s) return s;
    return read_record_members(r, out.value);
}

template <typename T>
Status read_record(json::Reader& r, Lenient<T>& out, std::span<const Slot<T>> slots) {
    return read_record_with(r, out, [&](json::Reader& rr, T& v) { return read_members(rr, v, slots); });
}

// A value where a list is expected: a list whose entries `read_entry` reads, each charged at `weight` per
// reserved entry; null is null, anything else (an object too) is read through as other.
template <typename E, typename ReadEntry>
Status read_list(json::Reader& r, Lenient<std::vector<E>>& out, std::size_t weight, ReadEntry&& read_entry) {
    auto list = at_kind(r, out.form, json::Kind::array);
    if (!list) return fail(std::move(list.error()));
    if (!*list) return {};
    if (auto s = r.begin_array(); !s) return s;
    for (;;) {
        auto more = r.next_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        E entry{};
        if (auto s = read_entry(r, entry); !s) return s;
        if (auto s = append_entry(out.value, std::move(entry), weight); !s) return s;
    }
}

// A list of records, each entry by `slots`, charged at the size of one entry.
template <typename T>
Status read_record_list(json::Reader& r, RecordList<T>& out, std::span<const Slot<T>> slots) {
    return read_list(r, out, sizeof(Lenient<T>),
                     [&](json::Reader& rr, Lenient<T>& entry) { return read_record(rr, entry, slots); });
}

}  // namespace tickreel::import
