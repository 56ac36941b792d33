// The memory a settings check leaves behind when RuneLite's profiles2/profiles.json lists 100,000 profiles:
// the resident size over idle once the check's answer was written and dropped, before and after the heap
// gives its free pages back as the RuneLite routes do, and the peak while it ran.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "memory.h"
#include "platform/heap.h"
#include "runelite/check.h"
#include "state/app_state.h"
#include "tiny.h"

namespace {

using namespace tickreel;
namespace fs = std::filesystem;

const int kProfiles = sized(100'000, 100);

void write_profiles(const fs::path& folder) {
    fs::create_directories(folder / "profiles2");
    std::ofstream out(folder / "profiles2" / "profiles.json");
    out << "{\"profiles\":[";
    for (int i = 0; i < kProfiles; ++i) {
        out << (i ? "," : "")
            << fmt::format(R"({{"id":{},"name":"Profile {}","sync":false,"active":{},"defaultForRsProfiles":[]}})",
                           1000 + i, i, i == 0);
    }
    out << "]}";
}

}  // namespace

int main() {
    // As the program does at its start.
    platform::give_back_large_blocks();
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-profiles-{}", ::getpid());
    write_profiles(root / ".runelite");
    fs::create_directories(root / "proc");
    fs::create_directories(root / "data");
    state::Config config;
    config.runelite_dir = root / ".runelite";
    double answer_mb = 0;
    {
        const state::AppState state(root / "data", config, root / "recordings", root / "clips");
        runelite::Machine machine;
        machine.proc_root = root / "proc";
        platform::give_back_free_memory();
        const double idle = memory_mb("VmRSS");
        reset_peak();
        const auto began = std::chrono::steady_clock::now();
        answer_mb = static_cast<double>(runelite::check_json(state, machine, std::nullopt).dump().size()) / 1e6;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double kept = memory_mb("VmRSS") - idle;
        const double peak = memory_mb("VmHWM") - idle;
        platform::give_back_free_memory();
        std::printf("settings check of %d profiles in %.2f s, its answer %.1f MB\n", kProfiles, seconds, answer_mb);
        std::printf("resident over idle after it: %.1f MB, once the heap gave its pages back: %.1f MB, peak %.1f MB\n",
                    kept, memory_mb("VmRSS") - idle, peak);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return answer_mb > 0 ? 0 : 1;
}
