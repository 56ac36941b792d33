// The recorder's view of the rolling buffer's index: each call takes the index's lock.
#pragma once

#include <memory>

#include "buffer/buffer.h"
#include "capture/recorder.h"

namespace tickreel::recorder {

class BufferFootage final : public FootageIndex {
public:
    explicit BufferFootage(std::shared_ptr<buffer::IndexCell> cell) : cell_(std::move(cell)) {}
    std::size_t ingest_playlist(const std::string& run) override;
    void set_current_run(std::optional<std::string> run) override;
    void note_first_picture(const std::string& run, std::int64_t picture_ms) override;
    std::optional<std::int64_t> oldest_start_ms() override;
    std::optional<std::int64_t> newest_end_ms() override;

private:
    std::shared_ptr<buffer::IndexCell> cell_;
};

}  // namespace tickreel::recorder
