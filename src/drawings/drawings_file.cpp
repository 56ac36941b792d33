/*
 * Writes a list of drawings as versioned JSON text and reads it back. Reading goes through
 * parse_drawing, the same check that requests pass, so a file edited by hand can't bring in a
 * drawing the routes would refuse for its shape. Trouble with a file ends in a log line and a
 * shorter or empty list, while trouble in writing is returned to the caller.
 */
#include "drawings/drawings_file.h"

#include <set>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "json/writer.h"
#include "state/core/log.h"

namespace tickreel::drawings {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// Writes the keys one by one instead of using serialize(), because nlohmann's default object sorts
// its keys and would lose this order.
void write_drawing(json::TextWriter& w, const Drawing& drawing) {
    w.begin_object();
    json_text::write_str(w, "id", drawing.id);
    json_text::write_i64(w, "ts", drawing.ts);
    json_text::write_i64(w, "dur", drawing.dur);
    json_text::write_str(w, "tool", drawing.tool);
    json_text::write_str(w, "color", drawing.color);
    json_text::write_u32(w, "width", drawing.width);
    w.key("points");
    w.begin_array();
    for (const auto& [x, y] : drawing.points) {
        w.begin_array();
        w.whole_or_f64(x);
        w.whole_or_f64(y);
        w.end_array();
    }
    w.end_array();
    if (drawing.author) json_text::write_str(w, "author", *drawing.author);
    w.end_object();
}

// The "drawings" array of a drawings file, or none when the text isn't one.
std::optional<Json> drawings_array(const std::string& text) {
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto v = document.find("v");
    // Must match the number drawings_text writes. Any other version, and 1.0 as well since it
    // isn't an integer, makes the file count as unreadable.
    if (v == document.end() || !v->is_number_integer() || *v != 1) return std::nullopt;
    auto list = document.find("drawings");
    if (list == document.end() || !list->is_array()) return std::nullopt;
    return std::move(*list);
}

void set_aside(const fs::path& path) {
    const fs::path aside = path.parent_path() / kUnreadableFile;
    std::error_code ignored;
    // Only the latest unreadable file is kept. A failure here is ignored because the rename
    // reports what matters.
    fs::remove(aside, ignored);
    std::error_code failed;
    fs::rename(path, aside, failed);
    if (failed) {
        state::write_log_line(
            fmt::format("{} can't be read, nor set aside: {}", path.string(), os_error_text(failed.value())));
    } else {
        state::write_log_line(fmt::format("{} can't be read; set aside as {}", path.string(), kUnreadableFile));
    }
}

bool is_missing(const fs::path& path) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a missing file isn't taken for a missing
    // file and its read error is logged.
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace

std::string drawings_text(std::span<const Drawing> list) {
    json::TextWriter w;
    w.begin_object();
    json_text::write_i64(w, "v", 1);
    w.key("drawings");
    w.begin_array();
    for (const auto& drawing : list) write_drawing(w, drawing);
    w.end_array();
    w.end_object();
    return w.take();
}

Status write_drawings_file(const fs::path& path, std::span<const Drawing> list) {
    if (list.empty()) {
        std::error_code failed;
        // A path that doesn't exist sets no error, so clearing an already empty list succeeds.
        fs::remove(path, failed);
        if (failed) return fail(Error::from_errno(failed.value()));
        return {};
    }
    return fsutil::write_atomic(path, drawings_text(list));
}

std::vector<Drawing> read_drawings_file(const fs::path& path, double max_ts) {
    auto text = fsutil::read_file(path);
    // A file that can't be opened or read stays where it is; only one whose text was read and
    // found wrong is set aside.
    if (!text) {
        if (!is_missing(path)) state::write_log_line(error_text(text.error()));
        return {};
    }
    auto array = drawings_array(*text);
    if (!array) {
        set_aside(path);
        return {};
    }
    std::vector<Drawing> list;
    std::set<std::string> ids;
    for (const auto& element : *array) {
        auto drawing = parse_drawing(element, 0, max_ts);
        // The id is recorded only for a drawing that parsed, so a broken entry doesn't block a
        // later good one with the same id.
        if (drawing && ids.insert(drawing->id).second) list.push_back(std::move(*drawing));
    }
    if (list.size() < array->size()) {
        state::write_log_line(fmt::format("Left out {} of the {} drawings in {} (not drawings the app takes)",
                                          array->size() - list.size(), array->size(), path.string()));
    }
    return list;
}

std::vector<Drawing> read_folder_drawings(const fs::path& folder) {
    return read_drawings_file(folder / kDrawingsFile, kMaxTs);
}

}  // namespace tickreel::drawings
