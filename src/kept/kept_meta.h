// A saved replay's records: its kind, its summary (the library's entry) and meta.json, the file in its
// folder that describes it, with their writers and their strict readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "buffer/segment.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::kept {

enum class KeptKind { boss, death, manual, bookmark, imported };

// "boss", "death", "manual", "bookmark", "imported".
std::string_view kind_word(KeptKind kind);
// "Boss", "Death", "Manual", "Bookmark", "Imported".
std::string_view kind_display_name(KeptKind kind);
std::optional<KeptKind> kind_from_word(std::string_view word);
// "unknown variant `{word}`, expected one of `boss`, `death`, `manual`, `bookmark`, `imported`".
std::string unknown_kind_variant(std::string_view word);
// The next value as a kind word, refused where it stands.
Result<KeptKind> read_kind(json::Reader& r);

// One saved replay as the library knows it: meta.json's first twenty keys.
struct KeptSummary {
    std::string id;
    KeptKind kind = KeptKind::manual;
    std::string title;
    std::string detail;
    std::optional<std::string> icon;
    std::int64_t created_ms = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t focus_ms = 0;
    double duration_secs = 0;
    std::uint64_t size_bytes = 0;
    bool starred = false;
    std::optional<std::string> boss_key;
    std::optional<std::int64_t> kc;
    std::optional<double> fight_secs;
    std::optional<json::Value> stats;
    std::optional<std::string> replay_kind;
    bool imported = false;
    std::optional<std::string> share_id;
    std::optional<std::string> share_url;

    bool operator==(const KeptSummary&) const = default;
};

// A friend's replay: kind imported, or "imported" true.
bool is_friend(const KeptSummary& summary);

// The summary as one object, keys in declared order ("icon", "bossKey", "kc", "fightSecs" null when absent;
// "stats", "replayKind", "shareId", "shareUrl" left out; "imported" only when true).
void write_json(const KeptSummary& summary, json::TextWriter& w);
std::string summary_json(const KeptSummary& summary);
// The same keys as an in-memory value (printed in byte order).
json::Value to_value(const KeptSummary& summary);

// meta.json: the summary, the footage files, the game events kept with them and the sound titles.
struct Meta {
    KeptSummary summary;
    std::vector<buffer::Segment> segments;
    std::vector<json::Value> events;
    std::optional<std::vector<std::string>> audio;

    bool operator==(const Meta&) const = default;
};

inline constexpr std::string_view kMetaFile = "meta.json";

// The compact text: the twenty summary keys, "segments", "events", then "audio" when it has a value.
std::string meta_json(const Meta& meta);
// Writes folder/meta.json whole through a temporary sibling; an earlier meta.json stays on failure.
Status write_meta_file(const std::filesystem::path& folder, const Meta& meta);
// The whole record, keys in any order; "segments" and "events" are required.
Result<Meta> deserialize_meta(std::string_view text);
// The summary alone (the library's reader): an object whose other keys are skipped, or an array of the
// twenty values in order of which the first eleven must be there.
Result<KeptSummary> read_summary(std::string_view text);

}  // namespace tickreel::kept
