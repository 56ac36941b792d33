// Clips that wait for their footage: the highlight kinds, the pending-clip record and its journal
// pending-clips.json in the data folder, and the list of waiting clips (with the windows of highlight
// clips saved lately) behind its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "buffer/footage_listeners.h"
#include "json/reader.h"
#include "state/storage/event_upkeep.h"

namespace tickreel::clips {

// In rank order: a higher kind leads a clip that two moments share.
enum class HighlightKind : std::uint8_t { collection_log, drop, pet, pb };

std::string_view kind_text(HighlightKind kind);   // "collectionLog", "drop", "pet", "pb"
std::string_view kind_label(HighlightKind kind);  // "Collection log", "Drop", "Pet", "PB"
// A JSON string holding exactly one of the kinds' texts.
Result<HighlightKind> read_highlight_kind(json::Reader& r);

// A clip whose file is written whole and about to take (or has taken) its name: a start after a crash
// finishes it (its replay data) rather than cutting it again beside itself.
struct NamedClip {
    std::filesystem::path file;
    double start_secs = 0;  // its first picture, into its first segment
    double length_secs = 0;
};

struct PendingClip {
    std::uint64_t id = 0;             // process-wide, shared by last-seconds and highlight clips; not journaled
    std::string title;                // empty for a last-seconds clip
    std::vector<HighlightKind> also;  // further kinds merged in, sorted, no repeats
    std::int64_t noted_at = 0;        // steady ms; not journaled
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t focus_ms = 0;
    std::uint32_t secs = 0;                  // clipSeconds of a last-seconds clip, 0 for a highlight
    bool taken = false;                      // a "clips" thread has it; not journaled
    std::optional<HighlightKind> highlight;  // none: a last-seconds clip
    std::optional<NamedClip> named;          // journaled as "file", "fileStartSecs", "fileSecs"
};

std::uint64_t next_clip_id();

// The title followed by " + " and the label of each kind in "also".
std::string clip_title(const PendingClip& clip);

inline constexpr std::string_view kPendingClipsFile = "pending-clips.json";

// The journal's compact text; an empty list gives "[]".
std::string pending_clips_json(std::span<const PendingClip> clips);
// Reads the journal's text: each clip gets a new number, noted at `noted_at`, not taken.
Result<std::vector<PendingClip>> read_pending_clips(std::string_view text, std::int64_t noted_at);
// Rewrites data folder/pending-clips.json, or deletes it for an empty list; failures are logged.
void save_pending_clips(const std::filesystem::path& data_dir, std::span<const PendingClip> clips);

// The window of a highlight clip that was saved, which blocks repeats of its moments for 10 minutes.
struct SavedHighlight {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t saved_at = 0;  // steady ms
};

struct ClipLists {
    std::vector<PendingClip> pending;  // in the order they were asked for
    std::vector<SavedHighlight> saved;
};

// The waiting clips, journaled on every change.
class PendingClips final : public buffer::WaitingOnFootage {
public:
    explicit PendingClips(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    PendingClips(const PendingClips&) = delete;
    PendingClips& operator=(const PendingClips&) = delete;

    // Runs `change` under the lock and rewrites the journal when it answers true.
    void change(const std::function<bool(ClipLists&)>& change);
    std::vector<PendingClip> copy() const;
    bool empty() const;
    // The start of each waiting clip, which the buffer's upkeep spares.
    std::vector<std::int64_t> starts() const override;
    // Drops the clips not yet taken whose moment lies in deleted footage, each logged
    // "Not saving the clip of {}: its footage was deleted".
    void drop_deleted_footage(std::span<const storage::TimeRange> deleted) override;
    // The journal's clips that were waiting when the program stopped, logged
    // "{} clips were still waiting for their footage when the app stopped; making them now".
    void restore(const Clock& clock);

private:
    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    ClipLists lists_;
};

}  // namespace tickreel::clips
