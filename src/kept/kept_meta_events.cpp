/*
 * Gets the game events of a saved replay by walking the top-level members of its meta.json and
 * skipping all but "events", so a missing or wrong summary member doesn't stop it. The file's
 * bytes are loaded and checked first, then parsed as text.
 */
#include "kept/kept_meta_events.h"

#include "base/fsutil.h"
#include "base/text.h"
#include "json/reader.h"
#include "kept/kept_meta.h"

namespace tickreel::kept {

Result<std::vector<nlohmann::json>> MetaEvents::read(std::string_view text) {
    // The events are free values: a key repeated inside one keeps its last value.
    json::Reader r(text, {json::Duplicates::keep_last});
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != json::Kind::object) return std::unexpected(json::invalid_type(r, "struct MetaEvents"));
    if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
    std::optional<std::vector<nlohmann::json>> events;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        // An empty key marks the end of the object.
        if (!*key) break;
        if (**key != "events") {
            if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
            continue;
        }
        // The loop meets each top-level key itself, so a second "events" is refused here instead
        // of replacing the first.
        if (events) return std::unexpected(json::duplicate_error(r, "events"));
        auto list = json::read_list<nlohmann::json>(r, [](json::Reader& rr) { return rr.read_value(); });
        if (!list) return std::unexpected(std::move(list.error()));
        events = std::move(*list);
    }
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return events ? std::move(*events) : std::vector<nlohmann::json>{};
}

Result<std::vector<nlohmann::json>> MetaEvents::deserialize(const std::filesystem::path& folder) {
    auto bytes = fsutil::read_file(folder / kMetaFile);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Checked over the whole file before parsing, so bad bytes in a member that would be skipped
    // fail too.
    if (!text::valid_utf8(*bytes)) return std::unexpected(Error{"stream did not contain valid UTF-8"});
    return read(*bytes);
}

}  // namespace tickreel::kept
