// What the one-sound-track filter costs a media request: a three-sound-track fragmented-MP4 segment served
// through the filter beside the same file served as stored, over loopback. Prints the median of each and
// their ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <httplib.h>

#include "server/media.h"
#include "server/router.h"
#include "server/server.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const int kRequests = sized(100, 5);

bool make_footage(const fs::path& dir) {
    // At 30 frames a second, -g 60 puts keyframes at most 2 s apart, so the 4 s can be cut into 2
    // s segments. The four -map options keep the picture and all three tones, where FFmpeg by
    // default would take one sound stream.
    const std::string args =
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30 "
        "-f lavfi -i sine=sample_rate=48000 -f lavfi -i sine=sample_rate=48000:frequency=660 "
        "-f lavfi -i sine=sample_rate=48000:frequency=880 -t 4 -map 0 -map 1 -map 2 -map 3 "
        "-c:v libx264 -preset ultrafast -g 60 -c:a aac -f hls -hls_segment_type fmp4 -hls_time 2 "
        "-hls_list_size 0";
    std::vector<std::string> argv;
    // Splits at single spaces: from 0 the next space is at 6, giving "ffmpeg", and the search goes
    // on from 7. For the last word find returns npos, which min turns into the length. No argument
    // in the text may hold a space, so the paths are added afterwards, whole.
    for (std::size_t at = 0, next; at < args.size(); at = next + 1) {
        next = std::min(args.find(' ', at), args.size());
        argv.push_back(args.substr(at, next - at));
    }
    argv.insert(argv.end(), {"-hls_segment_filename", (dir / "seg_%06d.m4s").string(), (dir / "live.m3u8").string()});
    // raw points into argv's strings, so argv must not change from here until the exec.
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that could not run ffmpeg leaves with 127, and one killed by a signal fails
    // WIFEXITED; both count as no footage.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median_ms(std::uint16_t port, const char* target, std::size_t& bytes) {
    httplib::Client client("127.0.0.1", port);
    std::vector<double> times;
    for (int i = 0; i < kRequests; ++i) {
        const auto start = Steady::now();
        auto reply = client.Get(target);
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        bytes = reply ? reply->body.size() : 0;
    }
    std::sort(times.begin(), times.end());
    // With 100 times this is index 50, the upper of the two middle ones; with 5 it is index 2, the
    // true middle.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // A writable array, because mkdtemp writes the chosen name over the X's.
    char folder[] = "/tmp/tickreel-bench-media-XXXXXX";
    if (!::mkdtemp(folder) || !make_footage(folder)) {
        std::fprintf(stderr, "FFmpeg did not make the footage\n");
        return 1;
    }
    const fs::path segment = fs::path(folder) / "seg_000000.m4s";
    server::RouteTable table;
    table.get("/filtered", [segment](const server::Call& call, httplib::Response& response) {
        server::serve_media_file(call.http, segment, response);
    });
    // Reads the file anew for each request, so the baseline pays for file reading too.
    table.get("/stored", [segment](const server::Call&, httplib::Response& response) {
        std::ifstream file(segment, std::ios::binary);
        response.set_content(std::string(std::istreambuf_iterator<char>(file), {}), "video/iso.segment");
    });
    // Port 0 lets the system pick a free port, which port() then reports.
    auto server = server::Server::start(std::move(table), server::ServerOptions{.port = 0});
    if (!server) {
        std::fprintf(stderr, "the server did not start\n");
        fs::remove_all(folder);
        return 1;
    }
    const auto port = (*server)->port();
    std::size_t filtered_bytes = 0, stored_bytes = 0;
    median_ms(port, "/stored", stored_bytes);  // warms the page cache and the server's threads
    const double stored = median_ms(port, "/stored", stored_bytes);
    const double filtered = median_ms(port, "/filtered", filtered_bytes);
    std::printf("segment as stored      %9zu bytes   median %7.3f ms\n", stored_bytes, stored);
    std::printf("one sound track        %9zu bytes   median %7.3f ms\n", filtered_bytes, filtered);
    std::printf("filtered / stored      %.2f\n", filtered / stored);
    // Resets the pointer held inside the result, letting go of the server before the folder that
    // its routes read is removed.
    server->reset();
    fs::remove_all(folder);
    return 0;
}
