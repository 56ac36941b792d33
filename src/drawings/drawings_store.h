// The drawings of the rolling buffer, kept in memory once first read and written through to drawings.json in
// the data folder; and the one lock that serialises changes to saved replays' drawings files. Made once at
// start-up and handed to the routes, the saves, the upkeep, the footage deletion, the replay data and the
// export's overlay.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "buffer/footage_listeners.h"
#include "buffer/segment.h"
#include "drawings/drawing.h"
#include "state/storage/event_upkeep.h"

namespace tickreel::drawings {

class Drawings final : public buffer::OnFootage {
public:
    explicit Drawings(const std::filesystem::path& data_folder);
    Drawings(const Drawings&) = delete;
    Drawings& operator=(const Drawings&) = delete;

    // The buffer's list with its lock held; whoever changes the list writes the file first.
    struct Held {
        std::unique_lock<std::mutex> lock;
        std::vector<Drawing>& list;
    };
    // Takes the buffer's lock, reading drawings.json on first use (the file is never read again).
    Held lock_buffer_drawings();
    // Whether the list has been read and holds nothing, without reading it.
    bool known_empty();

    const std::filesystem::path& buffer_file() const { return buffer_file_; }
    // Held while a saved replay's drawings file is read, or read, changed and rewritten.
    std::mutex& kept_drawings_lock() { return kept_lock_; }

    // The buffer's drawings over the saved segments' span, kept with their program-clock times in the folder's
    // drawings.json (the first 300); logged, never failing the save.
    void copy_into_saved_replay(const std::filesystem::path& folder, std::span<const buffer::Segment> saved) override;
    // Drops the buffer drawings whose moment lies more than 1 s outside every segment's span, and rewrites the
    // file when any went; does nothing while the buffer folder can't be listed.
    void prune_to_footage(const std::function<storage::FootageSpans()>& footage) override;

private:
    std::filesystem::path buffer_file_;
    std::mutex buffer_lock_;
    std::optional<std::vector<Drawing>> buffer_;
    std::mutex kept_lock_;
};

// A copy of every buffer drawing, in list order.
std::vector<Drawing> copy_buffer_drawings(Drawings& drawings);

// The drawings a clip's replay data carries over [from, to], moved to start from `from`: the saved replay's
// in `saved_folder`, else the buffer's.
ClippedDrawings drawings_of_clip(Drawings& drawings, const std::optional<std::filesystem::path>& saved_folder,
                                 std::int64_t from, std::int64_t to);

}  // namespace tickreel::drawings
