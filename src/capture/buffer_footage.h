// The recorder's view of the rolling buffer's index and the saved replays: each call takes their lock.
#pragma once

#include <memory>

#include "buffer/buffer.h"
#include "capture/recorder.h"
#include "kept/kept_save.h"

namespace tickreel::recorder {

class BufferFootage final : public FootageIndex {
public:
    // Without a library no saved replay holds a run.
    explicit BufferFootage(std::shared_ptr<buffer::IndexCell> cell,
                           std::shared_ptr<const kept::LibraryCell> library = {})
        : cell_(std::move(cell)), library_(std::move(library)) {}
    std::size_t ingest_playlist(const std::string& run) override;
    void set_current_run(std::optional<std::string> run) override;
    void note_first_picture(const std::string& run, std::int64_t picture_ms) override;
    std::optional<std::int64_t> oldest_start_ms() override;
    std::optional<std::int64_t> newest_end_ms() override;
    std::optional<std::int64_t> oldest_kept_start_ms() override;
    std::set<std::string> saved_runs() override;

private:
    std::shared_ptr<buffer::IndexCell> cell_;
    std::shared_ptr<const kept::LibraryCell> library_;
};

}  // namespace tickreel::recorder
