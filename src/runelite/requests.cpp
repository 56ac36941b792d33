/*
 * Turns the route bodies and the profile query into typed values, or into the first error met. The
 * body readers share read_members, which walks the object and hands each key to a callback; the
 * callback must consume that key's value, or the walk loses its place. Values land in a local that
 * is returned only once the whole text has read well, so a caller can't see a half-filled request.
 * The query reader stands apart and parses its integer itself.
 */
#include "runelite/requests.h"

#include <charconv>
#include <set>

#include "json/reader.h"

namespace tickreel::runelite {

namespace {

// Walks the members of one top-level object, refusing a key given twice, then requires the end of the text.
template <typename OnMember>
Status read_members(std::string_view body, OnMember on_member) {
    json::Reader r(body);
    if (auto s = r.begin_object(); !s) return s;
    std::set<std::string, std::less<>> seen;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::string name(**key);
        // Runs before the callback sees the key, so a repeat is refused even for a key the
        // callback would pass over: {"x":1,"x":2} fails in read_fix_request too.
        if (!seen.insert(name).second) return fail(json::duplicate_field(name));
        if (auto s = on_member(r, name); !s) return s;
    }
    return r.finish();
}

Result<std::optional<std::int64_t>> optional_i64(json::Reader& r) {
    std::optional<std::int64_t> out;
    if (auto s = json::assign_optional(r, out, [](json::Reader& rr) { return json::read_i64(rr); }); !s)
        return std::unexpected(s.error());
    return out;
}

Status read_plugins(json::Reader& r, std::optional<std::vector<std::string>>& out) {
    return json::assign_optional(r, out, [](json::Reader& rr) {
        return json::read_list<std::string>(rr, [](json::Reader& x) { return json::read_text(x); });
    });
}

}  // namespace

Result<FixRequest> read_fix_request(std::string_view body) {
    FixRequest request;
    auto read = read_members(body, [&](json::Reader& r, const std::string& key) -> Status {
        if (key == "profile") return json::assign(optional_i64(r), request.profile);
        if (key == "fingerprint")
            return json::assign_optional(r, request.fingerprint, [](json::Reader& rr) { return json::read_text(rr); });
        if (key == "plugins") return read_plugins(r, request.options.plugins);
        if (key == "removeKillCountOthers")
            return json::assign(json::read_boolean(r), request.options.removeKillCountOthers);
        // An unknown key is no error here, but its value must still be consumed before the next
        // key can be read.
        return r.skip_value();
    });
    if (!read) return std::unexpected(read.error());
    return request;
}

Result<std::optional<std::int64_t>> read_profile_body(std::string_view body) {
    std::optional<std::int64_t> profile;
    auto read = read_members(body, [&](json::Reader& r, const std::string& key) -> Status {
        if (key == "profile") return json::assign(optional_i64(r), profile);
        return r.skip_value();
    });
    if (!read) return std::unexpected(read.error());
    return profile;
}

std::expected<std::optional<std::int64_t>, std::string> read_profile_query(const std::vector<std::string>& values) {
    // No parameter at all is a valid "none"; one given with an empty value is refused below.
    if (values.empty()) return std::nullopt;
    if (values.size() > 1) return std::unexpected("duplicate field `profile`");
    std::string_view text = values.front();
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    // One sign at most: from_chars would take the "-" of "+-7" after the "+" is gone.
    if (text.front() == '+') {
        // from_chars takes no leading plus, so "+7" is cut to "7" first.
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::unexpected("invalid digit found in string");
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
    // from_chars stops at the first character that doesn't fit, so `end` must reach the end of the
    // text: "12x" yields 12 with `end` at the x, and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::unexpected("invalid digit found in string");
    return value;
}

Result<DoneRequest> read_done_request(std::string_view body) {
    DoneRequest request;
    auto read = read_members(body, [&](json::Reader& r, const std::string& key) -> Status {
        if (key == "autostart")
            return json::assign_optional(r, request.autostart, [](json::Reader& rr) { return json::read_boolean(rr); });
        if (key == "closeAction")
            return json::assign_optional(r, request.closeAction, [](json::Reader& rr) { return json::read_text(rr); });
        if (key == "startRecording") return json::assign(json::read_boolean(r), request.startRecording);
        // Stricter than the other two bodies: a misspelt option is reported instead of being
        // ignored.
        return fail("unknown field `" + key + "`");
    });
    if (!read) return std::unexpected(read.error());
    return request;
}

}  // namespace tickreel::runelite
