#include "buffer/run_order.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "base/sat.h"
#include "buffer/segment_names.h"

namespace tickreel::buffer {

namespace fs = std::filesystem;

namespace {

std::optional<std::int64_t> run_number(std::string_view name) {
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return number;
}

// The largest run number in the folder; none when it holds no run or can't be listed.
std::optional<std::int64_t> newest_run_number(const fs::path& buffer_dir) {
    std::optional<std::int64_t> newest;
    std::error_code ec;
    for (fs::directory_iterator it(buffer_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_run_name(name)) continue;
        if (auto number = run_number(name); number && (!newest || *number > *newest)) newest = number;
    }
    return newest;
}

}  // namespace

bool recorded_before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string next_run_name(const fs::path& buffer_dir, std::int64_t now_ms) {
    std::int64_t ms = now_ms;
    if (auto newest = newest_run_number(buffer_dir); newest && *newest >= ms) ms = sat_add(*newest, std::int64_t{1});
    // Two runs started within one millisecond would share a folder and one would wipe the other's log.
    std::error_code ec;
    while (fs::exists(buffer_dir / std::to_string(ms), ec) && ms < std::numeric_limits<std::int64_t>::max()) ++ms;
    return std::to_string(ms);
}

std::unordered_map<std::string, std::int64_t> run_shifts(const RunSpans& spans) {
    std::unordered_map<std::string, std::int64_t> shifts;
    std::optional<std::int64_t> later_start;  // the earliest start of the runs recorded after
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        const auto& [run, span] = *it;
        std::int64_t shift = 0;
        if (later_start && sat_sub(span.end, *later_start) > kRunOverlapSlackMs)
            shift = sat_sub(*later_start, span.end);
        if (shift != 0) shifts.emplace(run, shift);
        const std::int64_t start = sat_add(span.first, shift);
        later_start = later_start ? std::min(*later_start, start) : start;
    }
    return shifts;
}

}  // namespace tickreel::buffer
