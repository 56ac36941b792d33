// What redaction costs: a 262,144-byte log redacted with 50 character names, against one plain
// case-sensitive find pass over the same text per name. Prints both times and their ratio.
//
//   bench_redact [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/redact.h"
#include "tiny.h"

using namespace tickreel;

namespace {

constexpr std::size_t kLogBytes = 262'144;
constexpr int kNames = 50;

// names must not be empty, as each line picks its name by i modulo their number.
std::string make_log(const std::vector<std::string>& names) {
    std::string log;
    for (int i = 0; log.size() < kLogBytes; ++i) {
        log += fmt::format("2026-12-13 08:15:{:02}.{:03} Dink post from {} at https://127.0.0.1:37717/api/dink ok\n",
                           i % 60, i % 1000, names[static_cast<std::size_t>(i) % names.size()]);
    }
    // With the names made in main each line is 87 bytes, so the cut leaves 3,013 whole lines and
    // 13 bytes of another.
    log.resize(kLogBytes);
    return log;
}

// Mean seconds per round; rounds must be at least 1, as it divides the total.
template <typename F>
double seconds_for(int rounds, F work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : sized(5, 1);
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back(fmt::format("Finch {:02}", i));
    const std::string log = make_log(names);
    // Prepared before the clock starts, so the time covers redact alone.
    diagnostics::PrivateNames privates = diagnostics::collect_private_names({}, names);

    std::size_t kept = 0;
    const double redacting = seconds_for(rounds, [&] { kept += diagnostics::redact(log, privates).size(); });
    std::size_t found = 0;
    // One round reads the log once per name, 50 times 262,144 bytes, and finds 3,013 matches in
    // all.
    const double finding = seconds_for(rounds, [&] {
        for (const auto& name : names)
            for (auto at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) ++found;
    });
    // kept and found add up over all rounds; printing them keeps the measured work from being
    // optimised away.
    std::printf("redact: %.2f ms; one find pass per name: %.2f ms; ratio %.1f (%zu, %zu)\n", redacting * 1000,
                finding * 1000, redacting / finding, kept, found);
    return 0;
}
