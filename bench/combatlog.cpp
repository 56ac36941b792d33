// Combat-log parsing throughput on one core: a generated 100 MB log, parsed line by line, against a
// plain split of the same bytes into lines.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "intake/combatlog_parse.h"
#include "intake/combatlog_reader.h"
#include "tiny.h"

namespace {

// Adds whole ticks: the size is checked only before each round of seven lines, so the text ends a
// little past the requested bytes, with a newline that the loops in main rely on.
std::string generate(std::size_t bytes) {
    const std::vector<std::string> bodies = {
        "Me\tDAMAGE_ME\t8026-1\t35",
        "8026-1 attack animation 7952\tMe",
        "Me\tPRAYERS\t[4116, 4118, 4112]",
        "Me\tEQUIPMENT\t[10828, 21295, 19553, 20997, 21021, 0, 0, 21024, 0, 7462, 13239, 0, 11773, 11212, 0]",
        "Me\tINVENTORY\t[6685:1, 6685:1, 3024:1, 995:1000, -1:0, -1:0, 12695:1]",
        "Me\tBOOSTED_STATS\t[99, 99, 99, 99, 99, 95, 77, 99, 99]",
        "<col=ff0000>Vorkath</col> changes target to Me",
    };
    std::string out;
    out.reserve(bytes + 256);
    for (std::int64_t tick = 1; out.size() < bytes; ++tick) {
        for (const auto& body : bodies) {
            out += std::to_string(tick);
            out += " 03-15-2024 18:22:05 Z+0100\t";
            out += body;
            out += '\n';
        }
    }
    return out;
}

template <typename F>
double mb_per_second(const std::string& text, F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Decimal megabytes: 100,000,000 bytes in 0.5 s give 200 MB/s.
    return static_cast<double>(text.size()) / 1e6 / secs;
}

}  // namespace

int main() {
    using namespace tickreel::combatlog;
    const std::string text = generate(sized<std::size_t>(100'000'000, 100'000));
    std::size_t understood = 0, lines = 0;
    double split = mb_per_second(text, [&] {
        for (std::size_t pos = 0; pos < text.size();) {
            // Finds a newline for every pos below the size. On a text without a final newline nl
            // would be npos, nl + 1 would wrap to 0 and the loop would start over without end.
            auto nl = text.find('\n', pos);
            ++lines;
            pos = nl + 1;
        }
    });
    double parsed = mb_per_second(text, [&] {
        for (std::size_t pos = 0; pos < text.size();) {
            auto nl = text.find('\n', pos);
            if (parse_line(std::string_view(text).substr(pos, nl - pos))) ++understood;
            pos = nl + 1;
        }
    });
    double decoded = mb_per_second(text, [&] {
        // Windows of 4,194,304 bytes, so 100 MB takes at least 24 calls; substr shortens the last
        // one.
        constexpr std::size_t kPoll = 4 << 20;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t taken = 0;
            auto batch = parse_lines(std::string_view(text).substr(pos, kPoll), &taken);
            // Times zero, so the printed count stays that of the parse_line loop alone.
            understood += batch.size() * 0;
            // The next window starts where parse_lines stopped, so bytes left at the end of one
            // are offered again. If nothing was taken a whole window is skipped, or the loop would
            // never advance.
            pos += taken ? taken : kPoll;
        }
    });
    std::printf("combat log: %.1f MB, %zu lines, %zu understood\n", text.size() / 1e6, lines, understood);
    std::printf("plain line split:              %8.1f MB/s\n", split);
    std::printf("parse_line per line:           %8.1f MB/s\n", parsed);
    std::printf("poll path (decode + parse):    %8.1f MB/s\n", decoded);
}
