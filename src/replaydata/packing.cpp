/*
 * Packs a document under both size caps by trying it whole first, then with ever coarser thinning
 * of two lists under "states". Each try starts from the untouched document and is measured as JSON
 * and, if that fits, again once gzipped. The first try within both caps is returned. A gzip error
 * ends the search at once, while a size over a cap only moves it on to the next width.
 */
#include "replaydata/packing.h"

#include <array>

#include <fmt/format.h>

#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"

namespace tickreel::replaydata {

namespace {

// Milliseconds, in ascending order: the first width that fits is taken, so the narrower ones must
// come first to keep more rows.
constexpr std::array<std::int64_t, 5> kBucketWidths{1200, 3000, 6000, 15000, 60000};
constexpr std::array<const char*, 2> kThinnedLists{"inventory", "equipment"};
constexpr const char* kEvenThinned = "even with its inventory and gear changes thinned to one a minute";

// A row without a readable time counts as time 0 instead of being rejected.
std::int64_t row_time(const nlohmann::json& row) {
    if (!row.is_array() || row.empty()) return 0;
    return whole_i64(row.front()).value_or(0);
}

// Rounds down rather than towards zero, so that bucket 0 isn't double the width: at width 1200,
// time 1199 gives 0 and time -1 gives -1.
std::int64_t bucket_of(std::int64_t time, std::int64_t width) {
    std::int64_t q = time / width;
    if (time % width != 0 && time < 0) --q;
    return q;
}

const nlohmann::json* thinned_list(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    auto states = document.find("states");
    if (states == document.end() || !states->is_object()) return nullptr;
    auto list = states->find(key);
    if (list == states->end() || !list->is_array()) return nullptr;
    return &*list;
}

std::uint64_t thinned_rows(const nlohmann::json& document) {
    std::uint64_t rows = 0;
    for (const char* key : kThinnedLists)
        if (const auto* list = thinned_list(document, key)) rows += list->size();
    return rows;
}

}  // namespace

nlohmann::json thin_rows(const nlohmann::json& list, std::int64_t width_ms) {
    nlohmann::json kept = nlohmann::json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool last = i + 1 == list.size();
        // A row goes only when its next neighbour is in the same bucket. At width 1200, the times
        // 0, 500 and 1300 leave 500 and 1300.
        if (last || bucket_of(row_time(list[i]), width_ms) != bucket_of(row_time(list[i + 1]), width_ms))
            kept.push_back(list[i]);
    }
    return kept;
}

Result<PackedReplayData> thin_states(const nlohmann::json& document) {
    const std::string text = json::dump(document);
    // Stays 0 when the JSON alone is over its cap; the closing message then gives the JSON size
    // instead.
    std::size_t first_gz = 0;
    if (text.size() <= kMaxJsonBytes) {
        auto gz = gzip_pack(text);
        if (!gz) return fail(std::move(gz.error()));
        if (gz->size() <= kMaxGzipBytes) return PackedReplayData{std::move(*gz), text.size(), std::nullopt};
        first_gz = gz->size();
    }
    const std::uint64_t rows_before = thinned_rows(document);
    for (std::int64_t width : kBucketWidths) {
        nlohmann::json copy = document;
        for (const char* key : kThinnedLists)
            if (const auto* list = thinned_list(copy, key)) copy["states"][key] = thin_rows(*list, width);
        const std::string thinned = json::dump(copy);
        if (thinned.size() > kMaxJsonBytes) continue;
        auto gz = gzip_pack(thinned);
        if (!gz) return fail(std::move(gz.error()));
        if (gz->size() > kMaxGzipBytes) continue;
        const std::uint64_t left = thinned_rows(copy);
        return PackedReplayData{std::move(*gz), thinned.size(), Thinning{rows_before - left, left, width}};
    }
    if (text.size() > kMaxJsonBytes)
        return fail(fmt::format("it's too big ({} KB; at most {} KB), {}", text.size() / 1024, kMaxJsonBytes / 1024,
                                kEvenThinned));
    return fail(fmt::format("it's too big ({} KB gzipped; at most {} KB), {}", first_gz / 1024, kMaxGzipBytes / 1024,
                            kEvenThinned));
}

}  // namespace tickreel::replaydata
