/*
 * Runs an FFmpeg binary with short queries and judges it by the text it prints. command_output
 * starts the process; the version functions only cut strings, from the whole output to its first
 * line to numbers. A binary that can't be started gives empty text, which is what can_record tests
 * for first.
 */
#include "capture/probes.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "base/text.h"
#include "platform/spawn.h"

namespace tickreel::recorder {

namespace {

// A binary that hangs must not freeze the recorder, nor quitting, which waits for the recorder.
constexpr std::chrono::seconds kProbeLimit{15};

}  // namespace

std::string command_output(const std::filesystem::path& program, std::string_view a, std::string_view b) {
    platform::SpawnOptions options;
    options.argv = {program.string(), std::string(a), std::string(b)};
    options.out = platform::Stdio::pipe();
    platform::RunLimits limits;
    limits.time_limit = kProbeLimit;
    limits.out_cap = 4u << 20;
    auto ran = platform::run(std::move(options), limits);
    if (!ran) return {};
    return text::lossy_utf8(ran->out);
}

std::string version_text(std::string_view version_output) {
    std::string line(version_output.substr(0, version_output.find('\n')));
    constexpr std::string_view kPrefix = "ffmpeg version ";
    // Removes each occurrence, searching on from the cut.
    for (auto at = line.find(kPrefix); at != std::string::npos; at = line.find(kPrefix, at)) {
        line.erase(at, kPrefix.size());
    }
    return line;
}

std::string short_version(std::string_view version_text) {
    std::string_view name = text::trim(version_text);
    name = name.substr(0, name.find_first_of(" \t"));
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The "n" goes only when a digit follows, so a name that merely begins with that letter stays
    // whole.
    if (name.size() > 1 && name[0] == 'n' && digit(name[1])) name.remove_prefix(1);
    if (name.empty() || !digit(name[0])) return std::string(name);
    // Dots are taken along with digits, so "6.1.x" first gives "6.1." and the loop below trims it
    // to "6.1".
    auto end = name.find_first_not_of("0123456789.");
    auto number = name.substr(0, end);
    while (number.ends_with('.')) number.remove_suffix(1);
    return std::string(number);
}

}  // namespace tickreel::recorder

namespace tickreel::ffmpeg_setup {

std::optional<std::pair<int, int>> parse_version(std::string_view version) {
    if (version.starts_with('n')) version.remove_prefix(1);
    int major = 0, minor = 0;
    // Reading stops at the first character that isn't a digit: "5.1.9-0" gives 5, then 1 from what
    // follows the dot. "N-112345" has no leading number and gives none.
    auto [p, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
    if (ec != std::errc() || p == version.data()) return std::nullopt;
    if (p < version.data() + version.size() && *p == '.') {
        // The result isn't checked: a dot without a number after it leaves minor at 0.
        std::from_chars(p + 1, version.data() + version.size(), minor);
    }
    return std::pair{major, minor};
}

std::optional<std::string> can_record(const std::filesystem::path& ffmpeg) {
    const std::string devices = recorder::command_output(ffmpeg, "-hide_banner", "-devices");
    if (text::trim(devices).empty()) return "it doesn't run";
    const std::string cant_capture = "it can't capture windows (no x11grab; FFmpeg 5.1 or newer can)";
    if (devices.find("x11grab") == std::string::npos) return cant_capture;
    auto version = parse_version(recorder::version_text(recorder::command_output(ffmpeg, "-hide_banner", "-version")));
    // Pairs compare major first, so 5.0 is refused and 6.0 passes. A version that can't be parsed
    // passes too, on the strength of x11grab being listed.
    if (version && *version < std::pair{5, 1}) return cant_capture;
    return std::nullopt;
}

}  // namespace tickreel::ffmpeg_setup
