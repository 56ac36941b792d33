/*
 * Makes and reads the media the tests need by running ffmpeg and ffprobe: HLS runs, clips with
 * named sound tracks, and pictures that carry their own number. A numbered picture shows its frame
 * count as black and white bars, so reading the bars back tells which frames a file really holds.
 * Playlists can be re-dated afterwards to place a run in time. Failures come back as false or as
 * an empty result, which callers must check.
 */
#include "support/media.h"

#include "platform/spawn.h"

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

// POSIX leaves this declaration to the program; it passes our environment on to the child.
extern char** environ;

namespace tickreel::testing {

// Answers the exit code, or -1 if the program couldn't be started or was ended by a signal. It
// needs at least the program's name in argv, which is looked up in PATH.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // These point into argv's strings, which outlive the call; posix_spawnp takes non-const
    // pointers but doesn't write through them.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, and giving up then would leave the child unreaped and its
    // status unread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Answers what ffprobe printed without its section names, or "" if it couldn't be run.
std::string probe_entries(const std::filesystem::path& file, const std::string& entries) {
    platform::SpawnOptions options;
    options.argv = {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()};
    options.out = platform::Stdio::pipe();
    auto ran = platform::run(options);
    return ran ? ran->out : "";
}

bool make_hls_run(const std::filesystem::path& buffer_dir, const std::string& run, bool fmp4, int seconds,
                  int sound_tracks, const std::string& video_codec, const TestPicture& picture, int segment_secs) {
    auto dir = buffer_dir / run;
    std::filesystem::create_directories(dir);
    // The first option after a filter's name is joined with "=", later ones with ":". So "testsrc"
    // becomes "testsrc=size=...", while "color=c=black" becomes "color=c=black:size=...".
    std::vector<std::string> argv{"ffmpeg",
                                  "-hide_banner",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  picture.source + (picture.source.find('=') == std::string::npos ? "=" : ":") +
                                      "size=" + picture.size + ":rate=" + std::to_string(picture.rate) +
                                      (picture.filters.empty() ? "" : "," + picture.filters)};
    // Each track gets its own pitch, 440, 550, 660 Hz and so on, so that tracks can be told apart.
    for (int track = 0; track < sound_tracks; ++track) {
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=" + std::to_string(440 + 110 * track)});
    }
    // Input 0 is the picture and inputs 1 to sound_tracks are the tones, hence the <=.
    for (int input = 0; input <= sound_tracks; ++input) argv.insert(argv.end(), {"-map", std::to_string(input)});
    argv.insert(argv.end(), {"-t", std::to_string(seconds)});
    // A key frame at least once a second lets segments be cut at whole seconds, as a segment has
    // to start with one. A picture with its own encoder arguments must see to that itself.
    if (picture.encoder.empty())
        argv.insert(argv.end(), {"-c:v", video_codec, "-pix_fmt", "yuv420p", "-g", std::to_string(picture.rate)});
    else
        argv.insert(argv.end(), picture.encoder.begin(), picture.encoder.end());
    // List size 0 keeps all segments in the playlist, and program_date_time writes the date lines
    // that end_run_at replaces.
    argv.insert(argv.end(), {"-f", "hls", "-hls_time", std::to_string(segment_secs),
                             "-hls_list_size", "0", "-hls_flags", "program_date_time+independent_segments+temp_file"});
    if (sound_tracks > 0) argv.insert(argv.end(), {"-c:a", "aac"});
    if (fmp4) {
        // The init file is named without a folder because ffmpeg puts it beside the playlist,
        // where segment_pictures looks for it.
        argv.insert(argv.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                                 "-hls_segment_filename", (dir / "seg_%06d.m4s").string()});
    } else {
        argv.insert(argv.end(), {"-hls_segment_filename", (dir / "seg_%06d.ts").string()});
    }
    argv.push_back((dir / "live.m3u8").string());
    return run_program(argv) == 0;
}

namespace {

// Writes UTC with milliseconds: 1500 gives 1970-01-01T00:00:01.500+0000. The time must not be
// negative, or the remainder would be negative too.
std::string date_time_text(std::int64_t ms) {
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm utc {};
    ::gmtime_r(&secs, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[64];
    std::snprintf(full, sizeof full, "%s.%03d+0000", text, static_cast<int>(ms % 1000));
    return full;
}

}  // namespace

namespace {

// One bar for each bit of the picture number: 11 bars of 16 pixels fill the width of 176, and
// numbers start over after 2047.
constexpr int kBars = 11;

// Splits at line ends and drops empty lines; a last line without a line end still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
        } else if (!line.empty()) {
            lines.push_back(std::exchange(line, {}));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A file that can't be opened reads as empty.
std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The bar at X/16 is white when that bit of the frame count N is set, so frame 5 lights bars 0 and
// 2. 235 and 16 are white and black in limited-range video. The commas are escaped because the
// filter parser would otherwise end the expression there.
TestPicture numbered_picture(int rate) {
    return {"176x96", rate, "color=c=black", "geq=lum=if(bitand(N\\,pow(2\\,floor(X/16)))\\,235\\,16):cb=128:cr=128",
            {}};
}

// Shrinks each picture to 11 by 1 gray pixels, so one byte is the average of one bar. Passthrough
// keeps ffmpeg from repeating or dropping pictures to even out the rate, which would falsify the
// list.
std::vector<int> picture_numbers(const std::filesystem::path& file) {
    platform::SpawnOptions options;
    options.argv = {"ffmpeg",    "-v",         "error",    "-i",   file.string(), "-vf", "scale=11:1:flags=area",
                    "-pix_fmt",  "gray",       "-fps_mode", "passthrough", "-f",  "rawvideo", "-"};
    options.out = platform::Stdio::pipe();
    auto ran = platform::run(options, {.out_cap = 64u << 20});
    if (!ran || !ran->status.success()) return {};
    std::vector<int> numbers;
    // One picture is 11 bytes; a cut-off one at the end is left out.
    for (std::size_t at = 0; at + kBars <= ran->out.size(); at += kBars) {
        // Bytes nearer white than black set their bit, so bright bars 0 and 2 give 1 + 4 = 5. The
        // wide gap between the levels leaves room for coding loss.
        int n = 0;
        for (int bit = 0; bit < kBars; ++bit)
            if (static_cast<unsigned char>(ran->out[at + bit]) > 127) n |= 1 << bit;
        numbers.push_back(n);
    }
    return numbers;
}

std::vector<NumberedPicture> segment_pictures(const std::filesystem::path& segment,
                                              const std::filesystem::path& scratch) {
    std::filesystem::path file = segment;
    if (segment.extension() == ".m4s") {
        // The run's name is part of the file name, so segments with the same number from two runs
        // don't overwrite each other in scratch.
        file = scratch / (segment.parent_path().filename().string() + "-" + segment.stem().string() + ".mp4");
        // An fMP4 segment can't be decoded without its init part, so the two are joined. The
        // stream closes at the end of this block, which puts the bytes in the file before ffmpeg
        // opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << read_all(segment.parent_path() / "init.mp4") << read_all(segment);
    }
    const auto numbers = picture_numbers(file);
    const std::string start_text = probe_entries(file, "format=start_time");
    if (numbers.empty() || start_text.empty()) return {};
    const double start = std::stod(start_text);
    std::vector<NumberedPicture> pictures;
    for (const auto& line : lines_of(probe_entries(file, "frame=media_type,key_frame,pts_time"))) {
        // "video,1,4.066016"
        if (!line.starts_with("video,") || line.size() < 9 || pictures.size() >= numbers.size()) continue;
        // The nth video line belongs to the nth number. In "video,1,4.066016" character 6 is the
        // key frame flag and the time begins at 8; with a start of 4.0 the picture lies at about
        // 0.066 s.
        pictures.push_back({numbers[pictures.size()], std::stod(line.substr(8)) - start, line[6] == '1'});
    }
    return pictures;
}

bool make_titled_clip(const std::filesystem::path& file, const std::vector<std::string>& titles, int seconds,
                      std::size_t padding) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(440 + 220 * i)});
    }
    argv.insert(argv.end(), {"-t", std::to_string(seconds), "-map", "0:v"});
    for (std::size_t i = 0; i < titles.size(); ++i) argv.insert(argv.end(), {"-map", std::to_string(i + 1) + ":a"});
    argv.insert(argv.end(), {"-c:v", "libx264", "-c:a", "aac"});
    // The titles go into each sound track's handler name, numbered among the sound tracks alone,
    // so the first title belongs to s:a:0.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        argv.insert(argv.end(), {"-metadata:s:a:" + std::to_string(i), "handler_name=" + titles[i]});
    }
    argv.push_back(file.string());
    if (run_program(argv) != 0) return false;
    if (padding == 0) return true;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    // An MP4 box starts with its size, big-endian and including these 8 bytes, then its type.
    // Players skip a "free" box, so the file grows without a change to its content. Padding of
    // 1000 gives 1008, written 00 00 03 F0. The size must fit in 32 bits.
    const auto size = static_cast<std::uint32_t>(padding + 8);
    const char head[8] = {static_cast<char>(size >> 24),
                          static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8),
                          static_cast<char>(size),
                          'f',
                          'r',
                          'e',
                          'e'};
    out.write(head, 8);
    out << std::string(padding, '\0');
    return static_cast<bool>(out);
}

// Works in two passes: the first adds up the segment lengths to find where the run starts, the
// second writes the dates from there. With an end of 10000 and segments of 4 s and 2 s, the dates
// become 4000 and 8000. A missing or empty playlist answers false.
bool end_run_at(const std::filesystem::path& buffer_dir, const std::string& run, std::int64_t end_ms) {
    const auto playlist = buffer_dir / run / "live.m3u8";
    std::ifstream in(playlist);
    std::vector<std::string> lines;
    double total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#EXTINF:")) total += std::stod(line.substr(8));
        lines.push_back(line);
    }
    if (lines.empty()) return false;
    std::int64_t at = end_ms - static_cast<std::int64_t>(total * 1000);
    std::string text;
    double pending = 0;
    for (const auto& line : lines) {
        if (line.starts_with("#EXTINF:")) pending = std::stod(line.substr(8));
        if (line.starts_with("#EXT-X-PROGRAM-DATE-TIME:")) {
            text += "#EXT-X-PROGRAM-DATE-TIME:" + date_time_text(at) + "\n";
            continue;
        }
        text += line + "\n";
        // A line that is neither empty nor a tag names a segment, so the time moves on by the
        // length read just before it. A date line therefore gets the start of the segment that
        // follows it.
        if (!line.empty() && !line.starts_with('#')) at += static_cast<std::int64_t>(pending * 1000);
    }
    std::ofstream out(playlist, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Makes just the parts of a JPEG that tell its size: start mark, frame header, filler and end
// mark, with no picture data to decode. Height comes before width, high byte first, so 640x480 is
// written 01 E0 02 80. Only the low 16 bits of each are kept.
std::string jpeg_of(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
    std::string out = "\xFF\xD8\xFF\xC0";
    // The length is given because the text starts with a NUL. 0x11 is the header's own length, 17:
    // 2 for itself, 1 for the depth, 4 for the dimensions and the 10 filler bytes below.
    out += std::string("\x00\x11\x08", 3);
    out += static_cast<char>(height >> 8);
    out += static_cast<char>(height & 0xFF);
    out += static_cast<char>(width >> 8);
    out += static_cast<char>(width & 0xFF);
    out += std::string(10, '\x01');
    // Leaves room for the two-byte end mark. The test keeps bytes - 2 from wrapping around, and a
    // request below the 23 bytes needed gives 23.
    if (bytes > 2) out.resize(std::max(out.size(), bytes - 2), '\0');
    return out + "\xFF\xD9";
}

}  // namespace tickreel::testing
