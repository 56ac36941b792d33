// The fight analysis answers over an 8-hour journal of 100,000 events: the fight report of the last kill
// beside every earlier one, the attacks of the whole buffer, and its moments (first and cached). For each:
// the answer's time, and the longest the journal kept an event being recorded waiting meanwhile, as a
// ratio to that time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "pvm/attacks.h"
#include "pvm/fight_query.h"
#include "pvm/moments.h"
#include "tiny.h"

namespace {

using namespace tickreel;
using Event = nlohmann::json;

constexpr std::int64_t kStart = 1'700'000'000'000;
const std::int64_t kTicks = sized<std::int64_t>(48'000, 1'500);  // 8 hours
constexpr std::int64_t kFightTicks = 150;
const std::size_t kEvents = sized<std::size_t>(100'000, 3'000);

std::int64_t at(std::int64_t tick) { return kStart + tick * 600; }

Event event(const char* type, std::int64_t tick, Event more = Event::object()) {
    more["type"] = type;
    more["tick"] = tick;
    more["ts"] = at(tick);
    more["source"] = "combatlogger";
    return more;
}

// One fight every 150 ticks: the player attacks every 4 ticks, the boss every 5 and hits every 10, the
// overhead changes twice, food is eaten, then the kill and its kill count; a state row every tick; chat
// lines fill the rest.
void fill(storage::EventJournal& journal) {
    std::size_t count = 0;
    auto add = [&](Event e) {
        journal.append_event(std::move(e), state::now_ms());
        ++count;
    };
    for (std::int64_t tick = 0; tick < kTicks; ++tick) {
        const std::int64_t in_fight = tick % kFightTicks;
        add(event("tick", tick, {{"hp", 60 + in_fight % 30}, {"maxHp", 99}}));
        if (in_fight == 0) {
            add(event("equipment", tick, {{"items", {{{"slot", "weapon"}, {"id", 4151}}}}}));
            add(event("inventory", tick,
                      {{"items", {{{"id", 385}, {"name", "Shark"}, {"qty", 3}, {"slots", {1, 2, 3}}}}}}));
        }
        if (in_fight < 10 || in_fight > 130) continue;
        if (in_fight % 4 == 0) add(event("attack", tick, {{"target", "8061-1"}, {"anim", 390}}));
        if (in_fight % 5 == 0)
            add(event("npc_attack", tick,
                      {{"npc", "8061-1"}, {"name", "Vorkath"}, {"style", in_fight % 10 ? "magic" : "ranged"}}));
        if (in_fight % 10 == 2)
            add(event("damage_taken", tick, {{"amount", 20 + in_fight % 17}, {"hitsplat", "DAMAGE_ME"}}));
        if (in_fight == 40 || in_fight == 90)
            add(event("prayers", tick,
                      {{"overhead", in_fight == 40 ? "Protect from Magic" : "Protect from Missiles"}}));
        if (in_fight == 130) {
            add(event("npc_kill", tick,
                      {{"name", "Vorkath"},
                       {"fightStartTick", tick - 120},
                       {"killId", "k" + std::to_string(tick)},
                       {"stats", {{"damage", 900}}}}));
            Event kc = event("boss_kc", tick, {{"boss", "Vorkath"}, {"kc", tick / kFightTicks}, {"duration", 72.0}});
            kc["ts"] = at(tick) + 1'000;
            add(std::move(kc));
        }
    }
    for (std::int64_t i = 0; count < kEvents; ++i) add(event("chat", i % kTicks, {{"text", "gz"}}));
}

// Records events into the journal as the intake would while `work` runs; the longest one waited.
template <typename Work>
std::pair<double, double> timed_with_recording(storage::EventJournal& journal, Work work) {
    std::atomic<bool> done = false;
    std::atomic<double> longest = 0.0;
    std::thread recorder([&] {
        while (!done) {
            const auto before = std::chrono::steady_clock::now();
            journal.append_event(Event{{"type", "chat"}, {"ts", at(kTicks)}}, state::now_ms());
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            if (waited > longest) longest = waited;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    work();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    recorder.join();
    return {secs, longest.load()};
}

void print(const char* what, std::pair<double, double> figures, std::size_t bytes) {
    std::printf("%-34s %8.3f s  answer %8zu bytes  longest wait to record %.4f s  ratio %.3f\n", what, figures.first,
                bytes, figures.second, figures.second / figures.first);
}

}  // namespace

int main() {
    auto journal = std::make_shared<storage::EventJournal>();
    fill(*journal);
    const pvm::PvmParts parts{journal, std::make_shared<kept::LibraryCell>(), std::make_shared<pvm::Caches>()};
    std::printf("journal: %zu events over 8 hours, %.1f MB\n", journal->size(),
                static_cast<double>(journal->line_bytes()) / 1e6);
    const std::int64_t last_kill = at((kTicks / kFightTicks - 1) * kFightTicks + 130);
    const std::int64_t now = at(kTicks) + 60'000;

    std::size_t bytes = 0;
    auto figures = timed_with_recording(*journal, [&] {
        auto reply = pvm::answer_fight_query(parts, pvm::FightQuery{last_kill});
        bytes = reply ? pvm::fight_reply_json(*reply).size() : 0;
    });
    print("GET /api/pvm/fight (last kill)", figures, bytes);
    figures = timed_with_recording(*journal, [&] {
        bytes =
            pvm::attacks::attack_list_json(pvm::attacks::attacks_for_range(parts, at(0), at(kTicks), {}, now)).size();
    });
    print("GET /api/pvm/attacks (8 hours)", figures, bytes);
    figures = timed_with_recording(*journal, [&] {
        bytes =
            pvm::attacks::attack_list_json(pvm::attacks::attacks_for_range(parts, at(0), at(kTicks), {}, now)).size();
    });
    print("GET /api/pvm/attacks (settled)", figures, bytes);
    for (const char* what : {"GET /api/pvm/moments (8 hours)", "GET /api/pvm/moments (cached)"}) {
        figures = timed_with_recording(*journal, [&] {
            auto answer = pvm::moments::moments_for_request(parts, {at(0), at(kTicks)}, now);
            bytes = answer ? pvm::moments::moments_json(*answer).size() : 0;
        });
        print(what, figures, bytes);
    }
    return 0;
}
