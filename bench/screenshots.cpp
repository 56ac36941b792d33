// The memory the screenshot watcher keeps for a RuneLite screenshots folder of 100,000 files (years of a
// player's screenshots): its resident size over idle after a pass's start remembered them and a rescan went
// over them, and the peak while it did; then that a new screenshot is still found. The goal is within 20 MB
// of idle.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "intake/sources.h"
#include "intake/sources_names.h"
#include "memory.h"
#include "platform/heap.h"
#include "tiny.h"

namespace {

using namespace tickreel;
namespace fs = std::filesystem;

const int kFiles = sized(100'000, 200);

// Empty screenshots spread over the category folders, named as RuneLite names them.
void make_screenshots(const fs::path& player) {
    const auto categories = sources::category_folders();
    for (auto category : categories) fs::create_directories(player / category);
    for (int i = 0; i < kFiles; ++i) {
        const auto category = categories[static_cast<std::size_t>(i) % categories.size()];
        std::ofstream(player / category /
                      fmt::format("Vorkath({}) 2021-{:02}-{:02}_10-{:02}-{:02}.png", i, i % 12 + 1, i % 28 + 1,
                                  i / 60 % 60, i % 60));
    }
}

}  // namespace

int main() {
    // As the program does at its start.
    platform::give_back_large_blocks();
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-screenshots-{}", ::getpid());
    const fs::path runelite = root / ".runelite";
    const fs::path player = runelite / "screenshots" / "Player";
    make_screenshots(player);

    std::vector<nlohmann::json> events;
    const double idle = memory_mb("VmRSS");
    reset_peak();
    const auto began = std::chrono::steady_clock::now();
    {
        sources::WatchPass pass({runelite, runelite / "loots", runelite / "combat_log", 0}, SystemClock::instance(),
                                [&](nlohmann::json event) { events.push_back(std::move(event)); });
        sources::scan_folder(pass, sources::Kind::Screenshots, false);
        const double remembered = memory_mb("VmRSS");
        sources::scan_folder(pass, sources::Kind::Screenshots, true);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::ofstream(player / "Deaths" / "Doom Death.png");
        sources::on_screenshot(pass, player / "Deaths" / "Doom Death.png");
        std::printf("screenshots: %d files, start and rescan in %.2f s\n", kFiles, seconds);
        std::printf("resident over idle after the start remembered them: %.1f MB\n", remembered - idle);
        std::printf("resident over idle after a rescan: %.1f MB (goal within 20 MB), peak over idle %.1f MB\n",
                    memory_mb("VmRSS") - idle, memory_mb("VmHWM") - idle);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("a new screenshot found: %s\n", events.size() == 1 ? "yes" : "no");
    return events.size() == 1 ? 0 : 1;
}
