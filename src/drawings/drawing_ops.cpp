/*
 * Reads the requests of the drawings routes, applies their operations to one list and builds the
 * answers. A request first resolves to a DrawingsTarget, whose window [lo, hi] limits where an add
 * may start or a clear be aimed. All operations are then read before the first is applied, and
 * they run on a copy, so a refusal leaves the list unchanged. The buffer's list lives in memory
 * and is changed under its own lock; a saved replay's is read from its file for each request,
 * under the lock shared by all saved replays.
 */
#include "drawings/drawing_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/rounding.h"
#include "base/sat.h"
#include "kept/kept_names.h"
#include "drawings/drawings_file.h"
#include "json/writer.h"
#include "kept/kept_meta.h"

namespace tickreel::drawings {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Allowed on both sides of the footage, for the buffer and for a saved replay on the wall clock.
constexpr std::int64_t kWindowSlackMs = 1000;
constexpr const char* kNoSuchReplay = "No such saved replay";
constexpr const char* kCantKeep = "That drawing can't be kept: ";
constexpr const char* kUnknownOp = "an operation isn't one the app knows";
constexpr const char* kNotADrawing = "it isn't a drawing the app knows";
constexpr const char* kOutsideFootage = "it's outside this replay's footage";
constexpr const char* kRemovalNamesNothing = "a removal doesn't name drawings";
constexpr const char* kMomentOutside = "its moment is outside this replay's footage";

// One answer for a malformed id, an id the library lacks, a meta.json that can't be read and a
// folder that is gone.
Refusal no_such_replay() { return {404, kNoSuchReplay}; }

DrawingsTarget buffer_target(const DrawingsParts& parts) {
    DrawingsTarget target{.path = parts.drawings->buffer_file(), .clock = "wall", .max = kBufferMax};
    const auto oldest =
        parts.buffer_index->with([](const buffer::BufferIndex& index) { return index.oldest_start_ms(); });
    // Without footage the target keeps its default window, lo 1 and hi 0, which no moment fits:
    // adds and aimed clears are refused, while removals and a full clear still work.
    if (oldest) {
        target.lo = static_cast<double>(sat_sub(*oldest, kWindowSlackMs));
        target.hi = static_cast<double>(sat_add(parts.clock->wall_ms(), kWindowSlackMs));
    }
    return target;
}

// A saved replay from the buffer: its footage's span from its meta.json, a second either side.
std::expected<void, Refusal> set_footage_window(DrawingsTarget& target, const fs::path& folder) {
    auto text = fsutil::read_file(folder / kept::kMetaFile);
    if (!text) return std::unexpected(no_such_replay());
    auto meta = kept::deserialize_meta(*text);
    if (!meta) return std::unexpected(no_such_replay());
    // No segments is not a refusal: the window stays empty, so the replay's drawings can still be
    // listed, removed or cleared.
    if (meta->segments.empty()) return {};
    const auto& first = meta->segments.front();
    const auto& last = meta->segments.back();
    target.lo = static_cast<double>(sat_sub(first.pdt, kWindowSlackMs));
    // The segment's dur is in seconds. A last segment at 50000 lasting 2.5 ends at 52500, which
    // puts hi at 53500.
    target.hi = static_cast<double>(sat_add(sat_add(last.pdt, round_away(last.dur * 1000)), kWindowSlackMs));
    return {};
}

std::expected<DrawingsTarget, Refusal> kept_target(const DrawingsParts& parts, const std::string& id) {
    // Must come before the id is joined to the library folder below, since the id arrives with the
    // request and becomes part of a path.
    if (!kept::is_valid_id(id)) return std::unexpected(no_such_replay());
    auto found = parts.library->with(
        [&](const kept::KeptLibrary& library) -> std::optional<std::pair<kept::KeptSummary, fs::path>> {
            const auto* entry = kept::find_entry(library, id);
            if (!entry) return std::nullopt;
            // Copied out as a pair, so nothing refers to the library's data once the callback
            // returns, and meta.json is read outside it.
            return std::pair{*entry, library.folder / id};
        });
    if (!found) return std::unexpected(no_such_replay());
    const auto& [summary, folder] = *found;
    DrawingsTarget target{.path = folder / kDrawingsFile, .clock = "wall", .max = kKeptMax, .is_buffer = false};
    // These replays run on a clock that starts at 0 and get no slack: 12.5 seconds gives the
    // window 0 to 12500.
    if (kept::is_friend(summary)) {
        target.clock = "clip";
        target.lo = 0;
        target.hi = static_cast<double>(round_half_up(summary.duration_secs * 1000));
        return target;
    }
    if (auto windowed = set_footage_window(target, folder); !windowed) return std::unexpected(windowed.error());
    return target;
}

// On the clip clock a stored drawing past the clip's end is left out on reading. On the wall clock
// any moment up to kMaxTs is read, so drawings outside the window are still listed; there the
// window limits new operations only.
double read_max_ts(const DrawingsTarget& target) { return target.clock == "clip" ? target.hi : kMaxTs; }

std::expected<DrawingOp, std::string> read_add(const Json& value, double lo, double hi) {
    auto it = value.find("drawing");
    // A missing "drawing" becomes a JSON null, which parse_drawing refuses like any other value
    // that isn't an object.
    const Json& drawing = it == value.end() ? Json() : *it;
    if (auto parsed = parse_drawing(drawing, lo, hi)) return AddOp{std::move(*parsed)};
    constexpr double widest = std::numeric_limits<double>::max();
    // Parsed again with the widest bounds only to choose the message: if it passes now, the moment
    // was the one thing wrong.
    if (parse_drawing(drawing, -widest, widest)) return std::unexpected(kOutsideFootage);
    return std::unexpected(kNotADrawing);
}

// One malformed id refuses the whole operation. A well-formed id that no drawing has is accepted
// and later removes nothing.
std::expected<DrawingOp, std::string> read_remove(const Json& value) {
    auto it = value.find("ids");
    if (it == value.end() || !it->is_array() || it->empty() || it->size() > kMaxRemovedIds)
        return std::unexpected(kRemovalNamesNothing);
    RemoveOp remove;
    for (const auto& id : *it) {
        if (!id.is_string() || !is_drawing_id(id.get_ref<const std::string&>()))
            return std::unexpected(kRemovalNamesNothing);
        remove.ids.push_back(id.get<std::string>());
    }
    return remove;
}

std::expected<DrawingOp, std::string> read_clear(const Json& value, double lo, double hi) {
    auto it = value.find("at");
    // Only an absent "at" means clear everything. An "at" of null or text is refused below, so a
    // malformed moment can't wipe the list.
    if (it == value.end()) return ClearOp{};
    if (!it->is_number()) return std::unexpected(kMomentOutside);
    const double at = it->get<double>();
    if (!std::isfinite(at) || at < lo || at > hi) return std::unexpected(kMomentOutside);
    return ClearOp{round_half_up(at)};
}

void apply_one(std::vector<Drawing>& list, const DrawingOp& op) {
    if (const auto* add = std::get_if<AddOp>(&op)) {
        // An add with an id already in the list replaces that drawing in its place, so the order
        // holds and the count doesn't grow.
        auto same = std::find_if(list.begin(), list.end(), [&](const Drawing& d) { return d.id == add->drawing.id; });
        if (same != list.end()) {
            *same = add->drawing;
        } else {
            list.push_back(add->drawing);
        }
    } else if (const auto* remove = std::get_if<RemoveOp>(&op)) {
        std::erase_if(list, [&](const Drawing& d) {
            return std::find(remove->ids.begin(), remove->ids.end(), d.id) != remove->ids.end();
        });
    } else if (const auto& clear = std::get<ClearOp>(op); !clear.at) {
        list.clear();
    } else {
        const std::int64_t t = *clear.at;
        // A drawing is hit from 1 ms before its start up to, but not including, its end: ts 5000
        // with dur 2000 is cleared by moments 4999 to 6999.
        std::erase_if(
            list, [&](const Drawing& d) { return sat_sub(d.ts, std::int64_t{1}) <= t && t < sat_add(d.ts, d.dur); });
    }
}

// 2000 as "2,000".
std::string with_thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so earlier commas don't shift the next position: 1234567 becomes
    // 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
    return digits;
}

Refusal too_many(std::size_t max) {
    return {409, fmt::format("This replay holds at most {} drawings: clear some first.", with_thousands(max))};
}

Refusal write_refusal(const Error& failure) { return {503, "Couldn't keep the drawings: " + error_text(failure)}; }

// The lock is held from reading the list to replacing it, so two requests can't both build on the
// same old list. Memory changes only after the file is written; a failed write leaves both at the
// old list.
std::expected<std::size_t, Refusal> change_buffer(const DrawingsParts& parts, const DrawingsTarget& target,
                                                  std::span<const DrawingOp> ops) {
    auto held = parts.drawings->lock_buffer_drawings();
    auto changed = apply_ops(held.list, ops, target.max);
    if (!changed) return std::unexpected(too_many(target.max));
    if (auto written = write_drawings_file(target.path, *changed); !written)
        return std::unexpected(write_refusal(written.error()));
    held.list = std::move(*changed);
    return held.list.size();
}

bool is_folder(const fs::path& path) {
    // The error_code overload doesn't throw; a path that can't be examined counts as no folder.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::expected<std::size_t, Refusal> change_kept(const DrawingsParts& parts, const DrawingsTarget& target,
                                                std::span<const DrawingOp> ops) {
    std::lock_guard lock(parts.drawings->kept_drawings_lock());
    // Checked again under the lock because the replay may have been deleted since its target was
    // resolved.
    if (!is_folder(target.path.parent_path())) return std::unexpected(no_such_replay());
    const auto current = read_drawings_file(target.path, read_max_ts(target));
    auto changed = apply_ops(current, ops, target.max);
    if (!changed) return std::unexpected(too_many(target.max));
    // Removing an id that isn't there, for example, writes nothing. When a write does happen,
    // entries that read_drawings_file left out disappear from the file too.
    if (drawings_differ(current, *changed)) {
        if (auto written = write_drawings_file(target.path, *changed); !written)
            return std::unexpected(write_refusal(written.error()));
    }
    return changed->size();
}

std::string drawings_answer(const DrawingsTarget& target, std::span<const Drawing> list) {
    json::TextWriter w;
    w.begin_object();
    json_text::write_str(w, "clock", target.clock);
    w.key("drawings");
    w.begin_array();
    for (const auto& drawing : list) w.value(drawing.serialize());
    w.end_array();
    json_text::write_u64(w, "max", target.max);
    w.end_object();
    return w.take();
}

}  // namespace

Refusal bad_ops_body() { return {400, std::string(kCantKeep) + R"(expected { "ops": [...] })"}; }

std::expected<DrawingsTarget, Refusal> resolve_target(const DrawingsParts& parts,
                                                      const std::optional<std::string>& kept_id) {
    if (!kept_id) return buffer_target(parts);
    return kept_target(parts, *kept_id);
}

// The error is only the reason; run_ops_task puts kCantKeep in front of it.
std::expected<DrawingOp, std::string> read_op(const Json& value, double lo, double hi) {
    auto op = value.is_object() ? value.find("op") : value.end();
    if (!value.is_object() || op == value.end() || !op->is_string()) return std::unexpected(kUnknownOp);
    const auto& name = op->get_ref<const std::string&>();
    if (name == "add") return read_add(value, lo, hi);
    if (name == "remove") return read_remove(value);
    if (name == "clear") return read_clear(value, lo, hi);
    return std::unexpected(kUnknownOp);
}

std::optional<std::vector<Drawing>> apply_ops(std::span<const Drawing> current, std::span<const DrawingOp> ops,
                                              std::size_t max) {
    std::vector<Drawing> list(current.begin(), current.end());
    for (const auto& op : ops) {
        apply_one(list, op);
        // Checked after each operation, so order matters at the cap: with 300 of 300 held, an add
        // followed by a removal is refused, while the removal followed by the add passes.
        if (list.size() > max) return std::nullopt;
    }
    return list;
}

std::expected<std::string, Refusal> run_get_drawings_task(const DrawingsParts& parts,
                                                          const std::optional<std::string>& kept_id) {
    auto target = resolve_target(parts, kept_id);
    if (!target) return std::unexpected(target.error());
    if (target->is_buffer) return drawings_answer(*target, copy_buffer_drawings(*parts.drawings));
    // Held until the answer is built, so the file isn't read in the middle of a change by
    // change_kept.
    std::lock_guard lock(parts.drawings->kept_drawings_lock());
    return drawings_answer(*target, read_drawings_file(target->path, read_max_ts(*target)));
}

std::expected<std::size_t, Refusal> run_ops_task(const DrawingsParts& parts, const std::optional<std::string>& kept_id,
                                                 const Json& body) {
    auto list = body.is_object() ? body.find("ops") : body.end();
    if (!body.is_object() || list == body.end() || !list->is_array()) return std::unexpected(bad_ops_body());
    // The shape and size of the body are checked before the target, so a bad body gets 400 even
    // when the replay doesn't exist.
    if (list->empty() || list->size() > kMaxOps) {
        return std::unexpected(Refusal{400, fmt::format("{}from 1 to {} changes at a time", kCantKeep, kMaxOps)});
    }
    auto target = resolve_target(parts, kept_id);
    if (!target) return std::unexpected(target.error());
    std::vector<DrawingOp> ops;
    for (const auto& value : *list) {
        auto op = read_op(value, target->lo, target->hi);
        if (!op) return std::unexpected(Refusal{400, kCantKeep + op.error()});
        ops.push_back(std::move(*op));
    }
    return target->is_buffer ? change_buffer(parts, *target, ops) : change_kept(parts, *target, ops);
}

}  // namespace tickreel::drawings
