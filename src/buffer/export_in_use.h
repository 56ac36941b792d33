// The footage a running export reads: its source folder (a buffer run's or a saved replay's) and the start of
// its first footage. The export marks it when its job is accepted and clears it when its thread ends; the
// buffer's upkeep, the saved library's size limit, the imports and the deletions read it and spare that footage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tickreel::buffer {

struct ExportSource {
    std::filesystem::path folder;
    std::int64_t start_ms = 0;  // Unix ms
};

class ExportInUse {
public:
    void mark(ExportSource source);
    void clear();
    // None while no export runs.
    std::optional<ExportSource> source() const;
    std::optional<std::filesystem::path> folder() const;

private:
    mutable std::mutex lock_;
    std::optional<ExportSource> source_;
};

}  // namespace tickreel::buffer
