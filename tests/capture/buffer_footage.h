// The recorder's view of the real buffer index, as the program wires it.
#pragma once

#include <mutex>

#include "buffer/buffer.h"
#include "capture/recorder.h"

namespace tickreel::testing {

// Each call holds the cell's mutex until the index has answered, so threads that take the same
// mutex can share the index. Don't call these methods while holding that mutex: a std::mutex must
// not be locked twice by one thread.
class BufferFootage final : public recorder::FootageIndex {
public:
    explicit BufferFootage(buffer::IndexCell& cell) : cell_(cell) {}
    std::size_t ingest_playlist(const std::string& run) override {
        std::lock_guard lock(cell_.mutex);
        return cell_.index.ingest_playlist(run, true);
    }
    void set_current_run(std::optional<std::string> run) override {
        std::lock_guard lock(cell_.mutex);
        cell_.index.set_current_run(std::move(run));
    }
    void note_first_picture(const std::string& run, std::int64_t picture_ms) override {
        std::lock_guard lock(cell_.mutex);
        cell_.index.note_first_picture(run, picture_ms);
    }
    std::optional<std::int64_t> oldest_start_ms() override {
        std::lock_guard lock(cell_.mutex);
        return cell_.index.oldest_start_ms();
    }
    std::optional<std::int64_t> newest_end_ms() override {
        std::lock_guard lock(cell_.mutex);
        return cell_.index.newest_end_ms();
    }

private:
    // Borrowed, not owned: the cell must outlive this object.
    buffer::IndexCell& cell_;
};

}  // namespace tickreel::testing
