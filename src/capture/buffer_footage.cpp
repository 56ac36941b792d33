#include "capture/buffer_footage.h"

namespace tickreel::recorder {

std::size_t BufferFootage::ingest_playlist(const std::string& run) {
    std::lock_guard lock(cell_->mutex);
    return cell_->index.ingest_playlist(run, true);
}

void BufferFootage::set_current_run(std::optional<std::string> run) {
    std::lock_guard lock(cell_->mutex);
    cell_->index.set_current_run(std::move(run));
}

void BufferFootage::note_first_picture(const std::string& run, std::int64_t picture_ms) {
    std::lock_guard lock(cell_->mutex);
    cell_->index.note_first_picture(run, picture_ms);
}

std::optional<std::int64_t> BufferFootage::oldest_start_ms() {
    std::lock_guard lock(cell_->mutex);
    return cell_->index.oldest_start_ms();
}

std::optional<std::int64_t> BufferFootage::newest_end_ms() {
    std::lock_guard lock(cell_->mutex);
    return cell_->index.newest_end_ms();
}

}  // namespace tickreel::recorder
