/*
 * Keeps the running export's source behind one lock and answers with copies, so what a reader
 * holds stays valid after a later mark or clear.
 */
#include "buffer/export_in_use.h"

namespace tickreel::buffer {

void ExportInUse::mark(ExportSource source) {
    std::lock_guard hold(lock_);
    source_ = std::move(source);
}

void ExportInUse::clear() {
    std::lock_guard hold(lock_);
    source_.reset();
}

std::optional<ExportSource> ExportInUse::source() const {
    std::lock_guard hold(lock_);
    return source_;
}

std::optional<std::filesystem::path> ExportInUse::folder() const {
    std::lock_guard hold(lock_);
    if (!source_) return std::nullopt;
    return source_->folder;
}

}  // namespace tickreel::buffer
