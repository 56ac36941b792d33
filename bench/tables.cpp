// The embedded game tables: their size, what indexing the NPC and item names and reading the weapon speeds
// costs on first use (time, and the growth of this process's resident size), and a name lookup by id.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "game/tables.h"
#include "pvm/weapons.h"
#include "tiny.h"

using namespace tickreel;

namespace {

using Steady = std::chrono::steady_clock;

double resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
    return 0;
}

// Runs `first_use` once and prints its time and how much resident memory it added.
template <typename F>
void print_first_use(const char* what, F&& first_use) {
    const double before = resident_kb();
    const auto start = Steady::now();
    const std::size_t rows = first_use();
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    std::printf("%-28s %6zu rows   first use %6.2f ms   resident +%6.0f KB\n", what, rows, ms, resident_kb() - before);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_first_use("NPC names", [] { return game::build_npc_names().size(); });
    print_first_use("item names", [] { return game::build_item_names().size(); });
    print_first_use("weapon speeds", [] { return pvm::weapon_speeds().size(); });

    const int lookups = sized(10'000'000, 1'000);
    const auto& items = game::build_item_names();
    const std::uint32_t top = items.back().id + 1;
    std::size_t found = 0;
    const auto start = Steady::now();
    for (int i = 0; i < lookups; ++i) found += game::item_name((i * 7919u) % top).has_value();
    const double ns = std::chrono::duration<double, std::nano>(Steady::now() - start).count() / lookups;
    std::printf("item name by id: %.1f ns a lookup (%d lookups over ids 0 to %u, %zu named)\n", ns, lookups, top - 1,
                found);
    return 0;
}
