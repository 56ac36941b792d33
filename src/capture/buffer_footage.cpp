/*
 * Passes the recorder's footage calls on to the rolling buffer's index or to the saved replays.
 * Index calls run as a lambda inside the cell's `with`, and their results are returned by value,
 * so the caller keeps no reference into the index.
 */
#include "capture/buffer_footage.h"

namespace tickreel::recorder {

using buffer::BufferIndex;

std::size_t BufferFootage::ingest_playlist(const std::string& run) {
    return cell_->with([&](BufferIndex& index) { return index.ingest_playlist(run, true); });
}

void BufferFootage::set_current_run(std::optional<std::string> run) {
    // The lambda moves from the captured parameter, so it can be run only once.
    cell_->with([&](BufferIndex& index) { index.set_current_run(std::move(run)); });
}

void BufferFootage::note_first_picture(const std::string& run, std::int64_t picture_ms) {
    cell_->with([&](BufferIndex& index) { index.note_first_picture(run, picture_ms); });
}

std::optional<std::int64_t> BufferFootage::oldest_start_ms() {
    return cell_->with([](const BufferIndex& index) { return index.oldest_start_ms(); });
}

std::optional<std::int64_t> BufferFootage::newest_end_ms() {
    return cell_->with([](const BufferIndex& index) { return index.newest_end_ms(); });
}

std::optional<std::int64_t> BufferFootage::oldest_kept_start_ms() {
    // A null library gives the same answer as one without saved replays.
    return library_ ? kept::oldest_kept_start_ms(*library_) : std::nullopt;
}

std::set<std::string> BufferFootage::saved_runs() {
    return library_ ? kept::saved_runs(*library_) : std::set<std::string>{};
}

}  // namespace tickreel::recorder
