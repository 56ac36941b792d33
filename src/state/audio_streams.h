// Which sound sources ("game", "discord", "mic") the sound streams of each recording run hold, in
// stream order, kept in data folder/audio-streams.json. The recorder writes it, the timelines read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tickreel::state {

using StreamSources = std::map<std::string, std::vector<std::string>>;

class AudioStreams {
public:
    // Kept in `file` (data folder/audio-streams.json); empty until load().
    explicit AudioStreams(std::filesystem::path file) : file_(std::move(file)) {}
    AudioStreams(const AudioStreams&) = delete;
    AudioStreams& operator=(const AudioStreams&) = delete;

    // Reads the file. A missing file, or one that isn't wholly a map of runs to lists of texts, leaves
    // the map empty.
    void load();

    // The entries of the runs among `runs` that have one.
    StreamSources of_runs(const std::set<std::string>& runs) const;

    // The sources of the latest run that started by `limit_ms` (runs named by their start in Unix ms;
    // names that aren't whole numbers are passed over); none when no run did.
    std::optional<std::vector<std::string>> latest_run_by(std::int64_t limit_ms) const;

    // Stores the run's sources, forgets the runs that began before `forget_before_ms` (Unix ms) unless
    // `still_used` holds for them, and saves the file; a failed save is logged.
    void record(const std::string& run, std::vector<std::string> sources, std::optional<std::int64_t> forget_before_ms,
                const std::function<bool(const std::string& run)>& still_used = {});

private:
    mutable std::mutex lock_;
    StreamSources streams_;
    const std::filesystem::path file_;
};

}  // namespace tickreel::state
