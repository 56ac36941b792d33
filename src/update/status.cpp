/*
 * Converts the updater's status to JSON and back, and its states to words and back. Both
 * directions of the state conversion use one table indexed by the enum's value. Reading starts
 * from a default status, fills it field by field and stops at the first value of the wrong type,
 * so a caller gets a complete status or an error.
 */
#include "update/status.h"

#include <array>

#include "json/reader.h"
#include "json/value.h"

namespace tickreel::update {

namespace {

// The order must match UpdateState's enumerators, because to_word indexes with the enum's value
// and update_state_from_word casts the index back. A new state needs its word at the same position
// and a larger array size.
constexpr std::array<std::string_view, 10> STATE_WORDS{
    "unavailable", "idle",  "checking",    "upToDate",   "available",
    "preparing",   "ready", "downloading", "installing", "failed",
};

std::string wrong(std::string_view key, const nlohmann::json& v, std::string_view expected) {
    return "invalid type: " + json::describe(v) + ", expected " + std::string(expected) + " for \"" + std::string(key) +
           "\"";
}

// A missing key and an explicit null both leave `out` as it was, which lets from_value read back
// the null that to_value writes for an absent "skipped".
Status read_text(const nlohmann::json& obj, std::string_view key, std::optional<std::string>& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(wrong(key, *it, "a string"));
    out = it->get<std::string>();
    return {};
}

// Unlike read_text, null is an error here: a missing "portable" keeps its default false, while
// "portable": null fails.
Status read_flag(const nlohmann::json& obj, std::string_view key, bool& out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return {};
    if (!it->is_boolean()) return fail(wrong(key, *it, "a boolean"));
    out = it->get<bool>();
    return {};
}

}  // namespace

std::string_view to_word(UpdateState state) { return STATE_WORDS[static_cast<std::size_t>(state)]; }

// The match is exact, including case: "upToDate" is found, "uptodate" gives none.
std::optional<UpdateState> update_state_from_word(std::string_view word) {
    for (std::size_t i = 0; i < STATE_WORDS.size(); ++i) {
        if (STATE_WORDS[i] == word) return static_cast<UpdateState>(i);
    }
    return std::nullopt;
}

nlohmann::json UpdateStatus::to_value() const {
    nlohmann::json obj = nlohmann::json::object();
    json_value::put_str(obj, "state", to_word(state));
    // Leaves the key out when the value is unset, where the put_opt calls below write null.
    const auto put_if = [&](std::string_view key, const std::optional<std::string>& v) {
        if (v) json_value::put_str(obj, key, *v);
    };
    put_if("version", version);
    put_if("notes", notes);
    put_if("date", date);
    if (percent) json_value::put_f64(obj, "percent", *percent);
    put_if("error", error);
    json_value::put_opt_i64(obj, "checkedMs", checked_ms);
    json_value::put_opt_string(obj, "skipped", skipped);
    json_value::put_bool(obj, "installOnQuit", install_on_quit);
    json_value::put_bool(obj, "portable", portable);
    put_if("announced", announced);
    put_if("bannerHidden", banner_hidden);
    put_if("blocked", blocked);
    return obj;
}

Result<UpdateStatus> UpdateStatus::from_value(const nlohmann::json& value) {
    if (!value.is_object()) return fail("invalid type: " + json::describe(value) + ", expected an update status");
    UpdateStatus out;
    const auto st = value.find("state");
    // The state is the one required key; the type is tested before the word because
    // get<std::string>() throws on other types.
    if (st == value.end() || !st->is_string() || !update_state_from_word(st->get<std::string>())) {
        return fail("\"state\" is not an update state");
    }
    out.state = *update_state_from_word(st->get<std::string>());
    // The first entry spells out std::pair so that the list's element type can be deduced; the
    // others convert to it. Each pointer leads into `out`, so read_text fills the field directly.
    for (auto [key, slot] : {std::pair{"version", &out.version},
                             {"notes", &out.notes},
                             {"date", &out.date},
                             {"error", &out.error},
                             {"skipped", &out.skipped},
                             {"announced", &out.announced},
                             {"bannerHidden", &out.banner_hidden},
                             {"blocked", &out.blocked}}) {
        if (auto read = read_text(value, key, *slot); !read) return fail(read.error());
    }
    if (const auto p = value.find("percent"); p != value.end() && !p->is_null()) {
        // Whole numbers pass too: 40 is read as 40.0.
        if (!p->is_number()) return fail(wrong("percent", *p, "f64"));
        out.percent = p->get<double>();
    }
    if (const auto c = value.find("checkedMs"); c != value.end() && !c->is_null()) {
        // A number such as 9223372036854775808 is one above INT64_MAX and is held as unsigned;
        // converting it would give a negative time, so it is refused. A fraction, even 1.0, is
        // refused as well.
        if (!c->is_number_integer() || (c->is_number_unsigned() && c->get<std::uint64_t>() > INT64_MAX)) {
            return fail(wrong("checkedMs", *c, "i64"));
        }
        out.checked_ms = c->get<std::int64_t>();
    }
    if (auto read = read_flag(value, "installOnQuit", out.install_on_quit); !read) return fail(read.error());
    if (auto read = read_flag(value, "portable", out.portable); !read) return fail(read.error());
    return out;
}

}  // namespace tickreel::update
