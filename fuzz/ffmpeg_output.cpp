// What FFmpeg prints and writes while a friend's video is prepared, which a share's maker can steer through
// its metadata: the probe's lines, the showinfo times and the re-mux's playlist.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/ffmpeg_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tickreel::import::read_probe(text);
    (void)tickreel::import::parse_pts_times(text, "Parsed_showinfo");
    (void)tickreel::import::parse_pts_times(text, "Parsed_ashowinfo");
    (void)tickreel::import::read_hls_durations(text, "/nonexistent-import-folder", "1700000000000");
    return 0;
}
