/*
 * Keeps one process-wide map of source ids to the descriptions they were last seen with, guarded
 * by a mutex and mirrored to a JSON file. Until keep_microphone_names_in gives a path, names are
 * held in memory only and nothing is saved. A lookup first notes the list it was given, so asking
 * for a name may also write the file.
 */
#include "capture/mic_names.h"

#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/core/log.h"

namespace tickreel::audio {

namespace {

// Far more microphones than one machine meets; a file past it is not read.
constexpr std::size_t kMaxFileBytes = 1u << 20;

struct SeenNames {
    std::mutex lock;
    std::map<std::string, std::string> by_id;
    std::optional<std::filesystem::path> file;
};

SeenNames& seen() {
    static SeenNames names;
    return names;
}

// A single value that isn't a string discards the whole file, not just that entry.
std::map<std::string, std::string> read_names(const std::filesystem::path& file) {
    auto text = fsutil::read_file(file, kMaxFileBytes);
    if (!text) return {};
    auto value = json::parse(*text);
    if (!value || !value->is_object()) return {};
    std::map<std::string, std::string> names;
    for (const auto& [id, name] : value->items()) {
        if (!name.is_string()) return {};
        names.emplace(id, name.get<std::string>());
    }
    return names;
}

// The caller holds the lock, so two saves can't overtake each other. A failed write is only
// logged: the names stay in memory and go out whole with the next change.
void save_names(const SeenNames& names) {
    if (!names.file) return;
    const auto written = fsutil::write_atomic(*names.file, json::dump(nlohmann::json(names.by_id)) + "\n");
    if (!written)
        state::write_log_line(fmt::format("Couldn't keep the microphones' names: {}", error_text(written.error())));
}

}  // namespace

void keep_microphone_names_in(const std::filesystem::path& file) {
    auto& names = seen();
    // Read before the lock is taken, so other threads don't wait for the disk.
    auto read = read_names(file);
    std::lock_guard hold(names.lock);
    names.by_id = std::move(read);
    names.file = file;
}

void remember_microphones(const std::vector<pulse::SourceInfo>& sources) {
    auto& names = seen();
    std::lock_guard hold(names.lock);
    bool changed = false;
    for (const auto& s : sources) {
        const auto name = text::trim(s.description);
        if (s.monitor || name.empty()) continue;
        // A new id gets an empty entry here. The name isn't empty at this point, so it differs and
        // counts as a change.
        auto& kept = names.by_id[s.name];
        if (kept == name) continue;
        kept = std::string(name);
        changed = true;
    }
    if (changed) save_names(names);
}

std::string microphone_name(const std::vector<pulse::SourceInfo>& sources, const std::string& id) {
    // This takes and releases the lock itself, so it must run before the lock below: the mutex
    // isn't recursive.
    remember_microphones(sources);
    for (const auto& s : sources) {
        if (s.name != id) continue;
        const auto name = text::trim(s.description);
        return name.empty() ? "Microphone" : std::string(name);
    }
    auto& names = seen();
    std::lock_guard hold(names.lock);
    const auto it = names.by_id.find(id);
    return it != names.by_id.end() ? it->second : "Microphone";
}

}  // namespace tickreel::audio
