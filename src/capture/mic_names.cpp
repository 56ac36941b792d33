#include "capture/mic_names.h"

#include <map>
#include <mutex>

#include "base/text.h"

namespace tickreel::audio {

namespace {

struct SeenNames {
    std::mutex lock;
    std::map<std::string, std::string> by_id;
};

SeenNames& seen() {
    static SeenNames names;
    return names;
}

}  // namespace

void remember_microphones(const std::vector<pulse::SourceInfo>& sources) {
    auto& names = seen();
    std::lock_guard hold(names.lock);
    for (const auto& s : sources) {
        const auto name = text::trim(s.description);
        if (!s.monitor && !name.empty()) names.by_id[s.name] = std::string(name);
    }
}

std::string microphone_name(const std::vector<pulse::SourceInfo>& sources, const std::string& id) {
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
