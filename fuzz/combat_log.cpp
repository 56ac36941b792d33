// The combat-log plugin's file as the reader follows it: what the file held when the program found it
// (read as history, rebuilding the player's state), then what was appended between polls (live lines that
// become game events). An input is the file's first bytes, then each later addition, cut apart by
// fuzz::kCut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/clock.h"
#include "fuzz_input.h"
#include "intake/combatlog.h"
#include "intake/combatlog_parse.h"
#include "intake/combatlog_reader.h"
#include "state/app_state.h"
#include "state/core/log.h"

namespace {

using namespace tickreel;

constexpr std::int64_t kNow = 1'710'000'000'000;
constexpr std::size_t kMostAdditions = 6;

void append(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool logging = state::open_log("/dev/null").has_value();
    (void)logging;
    const auto parts = fuzz::cut(fuzz::as_text(data, size), kMostAdditions + 1);
    const auto dir = fuzz::fresh_folder("combat");
    auto app = std::make_unique<state::AppState>(dir, state::Config{}, dir, dir / "clips");
    ManualClock clock{kNow, 0};
    combatlog::ReaderStatus status;
    std::size_t events = 0;
    combatlog::Reader reader{*app, status, clock, [&](combatlog::Event event) {
                                 if (!event.is_object() || !event.contains("type")) std::abort();
                                 ++events;
                             }};
    reader.folder = dir / "combat_log";
    const auto file = reader.folder / "Me" / ("combat_log-" + std::to_string(kNow) + ".txt");
    fuzz::write_file(file, parts[0]);
    combatlog::open_file(reader, file, kNow, true);
    for (std::size_t i = 1; i < parts.size() && !parts[i].empty(); ++i) {
        append(file, parts[i]);
        clock.advance(600);
        combatlog::poll_file(reader);
    }
    (void)combatlog::take_followed(reader);
    return 0;
}
