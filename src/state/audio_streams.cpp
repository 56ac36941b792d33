/*
 * Keeps the map of recording runs to their sound sources in memory, behind one mutex, with a JSON
 * file as its saved form. Loading replaces the whole map, lookups hand out copies, and recording
 * prunes old runs, adds the new one and writes the result back. Run names double as start times,
 * which is how runs are dated and compared.
 */
#include "state/audio_streams.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "json/reader.h"
#include "state/core/log.h"

namespace tickreel::state {

namespace fs = std::filesystem;

namespace {

// Checked up front because get<std::vector<std::string>>() throws on an item that isn't a string.
bool is_text_list(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value) {
        if (!item.is_string()) return false;
    }
    return true;
}

StreamSources read_streams(const fs::path& file) {
    auto text = fsutil::read_file(file);
    if (!text) return {};
    auto value = json::parse(*text);
    if (!value || !value->is_object()) return {};
    StreamSources streams;
    for (const auto& [run, titles] : value->items()) {
        if (!is_text_list(titles)) return {};
        streams.emplace(run, titles.get<std::vector<std::string>>());
    }
    return streams;
}

// Run names are Unix ms, some written with a leading "+"; none for a name that isn't one.
std::optional<std::int64_t> run_start(std::string_view run) {
    // from_chars takes a minus sign but no plus, so the plus is removed first. "+1700" gives 1700;
    // "1700x" is refused because parsing stops before the end, and a number too big for 64 bits
    // sets ec.
    if (run.starts_with('+')) run.remove_prefix(1);
    std::int64_t began = 0;
    auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), began);
    if (ec != std::errc() || end != run.data() + run.size() || run.empty()) return std::nullopt;
    return began;
}

// A run that can't be dated goes.
bool began_before(std::string_view run, std::int64_t cutoff) {
    const auto began = run_start(run);
    return !began || *began < cutoff;
}

}  // namespace

std::optional<std::vector<std::string>> AudioStreams::latest_run_by(std::int64_t limit_ms) const {
    std::lock_guard lock(lock_);
    std::optional<std::int64_t> best;
    const std::vector<std::string>* sources = nullptr;
    for (const auto& [run, titles] : streams_) {
        const auto began = run_start(run);
        // With runs 100, 200 and 300 and a limit of 250, 300 is passed over and 200 wins. On equal
        // starts the first in map order stays.
        if (!began || *began > limit_ms || (best && *began <= *best)) continue;
        best = began;
        sources = &titles;
    }
    if (!sources) return std::nullopt;
    // sources points into streams_, so the copy has to be made while the lock is held.
    return *sources;
}

void AudioStreams::load() {
    auto streams = read_streams(file_);
    std::lock_guard lock(lock_);
    streams_ = std::move(streams);
}

StreamSources AudioStreams::of_runs(const std::set<std::string>& runs) const {
    StreamSources found;
    std::lock_guard lock(lock_);
    for (const auto& run : runs) {
        if (auto it = streams_.find(run); it != streams_.end()) found.insert(*it);
    }
    return found;
}

void AudioStreams::record(const std::string& run, std::vector<std::string> sources,
                          std::optional<std::int64_t> forget_before_ms,
                          const std::function<bool(const std::string& run)>& still_used) {
    nlohmann::json doc;
    {
        std::lock_guard lock(lock_);
        if (forget_before_ms) {
            // Pruning comes before the new entry is stored, so the run being recorded survives
            // whatever its name. still_used runs under lock_ and must not call back into this
            // object.
            std::erase_if(streams_, [&](const auto& entry) {
                return began_before(entry.first, *forget_before_ms) && !(still_used && still_used(entry.first));
            });
        }
        streams_[run] = std::move(sources);
        doc = streams_;
    }
    // Only the recorder thread records, so writing outside the lock can't reorder two saves.
    if (auto written = fsutil::write_atomic(file_, doc.dump(), fsutil::kPrivateFile); !written) {
        write_log_line(fmt::format("Can't save {}: {}", file_.filename().string(), error_text(written.error())));
    }
}

}  // namespace tickreel::state
