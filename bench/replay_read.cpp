// Reading speed of the bounded reader of replay data from outside, reading a 4 MiB document in the writer's
// shape into its loose records, against nlohmann::json::parse on the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "import/bounded.h"
#include "import/raw_document.h"
#include "replaydata/clean_copy.h"

#include "throughput.h"
#include "tiny.h"

namespace {

using namespace tickreel;

// Only the first figure follows i, so stats_of(97) starts at 197.0 and the rest stay the same.
replaydata::FightStats stats_of(std::int64_t i) { return {100.0 + i, 10, 2, 30, 12, 5.5, 60, 1.5}; }

// A clip's replay data with events, tick rows, state rows and panels in the proportions a long boss clip has,
// grown until its clean copy reaches `target_bytes`.
std::string writer_shaped_document(std::size_t target_bytes) {
    replaydata::CheckedReplayData d;
    d.app = "1.7.1";
    d.clip.duration = 600;
    d.clip.stats = stats_of(0);
    std::string text;
    // The size is checked only after a whole batch of 200 ticks, so the document usually ends
    // somewhat past the target.
    for (std::int64_t i = 0; text.size() < target_bytes; ++i) {
        for (std::int64_t k = 0; k < 200; ++k) {
            // n runs on across batches, so tick numbers and times keep rising: i = 2, k = 5 gives
            // n = 405 and ts = 243000.
            std::int64_t n = i * 200 + k;
            std::int64_t ts = n * 600;
            d.ticks.push_back({ts, n, 80 + n % 19, 99, 70 - n % 7, 77});
            d.states.spec.push_back({ts, 50.0 + static_cast<double>(n % 50) / 4});
            // The quotes have to be escaped in JSON and the last letter lies outside ASCII, so the
            // strings aren't all plain text.
            d.states.attacks.push_back({ts + 12, n, 7514, "Vorkath \"the\" dragon\u00e9"});
            d.states.damage_taken.push_back({ts + 30, n, n % 31, "DAMAGE_ME"});
            d.states.prayers.push_back({ts, {"Protect from Magic", "Rigour"}, "Protect from Magic"});
            if (n % 4 == 0)
                d.states.inventory.push_back({ts,
                                              {{385, "Shark", 3, std::vector<std::int64_t>{0, 1, 2}},
                                               {2434, "Prayer potion(4)", 1, std::nullopt}}});
            d.events.push_back({"npc_attack",
                                ts + 5,
                                {{"tick", n},
                                 {"npc", std::string("8061-1")},
                                 {"name", std::string("Vorkath")},
                                 {"anim", std::int64_t{7950}},
                                 {"style", std::string("magic")}},
                                "combatlogger"});
            // The first batch gets three kills, at n = 0, 97 and 194, with the ids k1, k2 and k3.
            if (n % 97 == 0)
                d.events.push_back({"npc_kill",
                                    ts + 50,
                                    {{"npcId", std::int64_t{8061}},
                                     {"name", std::string("Vorkath")},
                                     {"stats", stats_of(n)},
                                     {"killId", fmt::format("k{}", n / 97 + 1)}},
                                    "combatlogger"});
            // Made once only: a second emplace would throw away the attacks gathered so far.
            if (!d.pvm.attacks) d.pvm.attacks.emplace();
            d.pvm.attacks->attacks.push_back(
                {ts + 5, n, "Vorkath", "magic", "Protect from Magic", "right", "hit", n + 1, ts + 600, 0, false});
        }
        // Written afresh from all of d, replacing the shorter text of the batch before.
        text = replaydata::replaycheck::write_clean_copy(d);
    }
    return text;
}

}  // namespace

int main() {
    const std::string doc = writer_shaped_document(sized(4u << 20, 64u << 10));
    const int rounds = sized(20, 1);
    // Both measured loops add to this and the exit code depends on it, so the parsing can't be
    // optimised away as unused.
    std::size_t sink = 0;

    double bounded = mb_per_s(doc, rounds, [&] {
        import::ArmedBudget budget;
        auto read = import::read_raw_document(doc);
        // Two layers: a failed read carries an error, while a read that succeeds but holds nothing
        // means the document isn't an object. Aborting keeps a refusal from being printed as a
        // speed.
        if (!read || !*read) {
            fmt::print(stderr, "the bounded reader refused the document: {}\n",
                       read ? "not an object" : read.error().message);
            std::abort();
        }
        sink += (*read)->events.value.size();
    });
    double theirs = mb_per_s(doc, rounds, [&] { sink += nlohmann::json::parse(doc).size(); });

    fmt::print("document: {} bytes, {} rounds\n", doc.size(), rounds);
    fmt::print("bounded reader, to records: {:8.1f} MB/s\n", bounded);
    fmt::print("nlohmann::json::parse:      {:8.1f} MB/s\n", theirs);
    // Above 1 the bounded reader is the faster: 300 against 150 MB/s prints 2.00.
    fmt::print("bounded / nlohmann: {:.2f}\n", bounded / theirs);
    // Exits with 0 once anything was counted, with 1 if the sum stayed zero.
    return sink == 0;
}
