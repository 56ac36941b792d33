// Reading speed of the strict reader against nlohmann::json::parse on the same 4 MiB events document.
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "json/writer.h"

#include "throughput.h"
#include "tiny.h"

namespace {

using namespace tickreel;

// An events list shaped like replay data: tick rows, attacks, hits taken, kills, with a float here and there.
std::string events_document(std::size_t target_bytes) {
    // Grows the list tick by tick through one writer: each tick adds a tick row, every 3rd an
    // attack, every 5th a hit taken, every 97th a kill. Tick 0 therefore writes all four rows, and
    // tick 15 the first three. Nothing here is random or read from a clock, so the same target
    // gives the same text.
    json::TextWriter w;
    w.begin_object();
    json_text::write_u32(w, "version", 3);
    w.key("events");
    w.begin_array();
    std::int64_t ts = 1'700'000'000'000;
    // The size is tested between ticks only, so the last tick's rows and the closing brackets
    // carry the document slightly past target_bytes.
    for (std::uint64_t tick = 0; w.text().size() < target_bytes; ++tick, ts += 600) {
        w.begin_object();
        json_text::write_str(w, "type", "tick");
        json_text::write_i64(w, "ts", ts);
        json_text::write_u64(w, "tick", tick);
        json_text::write_u64(w, "hp", 80 + tick % 19);
        json_text::write_u64(w, "maxHp", 99);
        json_text::write_u64(w, "prayer", 70 - tick % 7);
        json_text::write_u64(w, "maxPrayer", 77);
        json_text::write_str(w, "source", "combatlogger");
        w.end_object();
        if (tick % 3 == 0) {
            w.begin_object();
            json_text::write_str(w, "type", "attack");
            json_text::write_i64(w, "ts", ts + 12);
            json_text::write_u64(w, "tick", tick);
            json_text::write_u64(w, "anim", 7514);
            // JSON must escape the inner quotes and the last letter is not ASCII, so the readers
            // meet more than plain text.
            json_text::write_str(w, "target", "Vorkath \"the\" dragon\u00e9");
            json_text::write_f64(w, "accuracy", 0.5 + static_cast<double>(tick % 100) / 1000.0);
            json_text::write_str(w, "source", "combatlogger");
            w.end_object();
        }
        if (tick % 5 == 0) {
            w.begin_object();
            json_text::write_str(w, "type", "damage_taken");
            json_text::write_i64(w, "ts", ts + 30);
            json_text::write_u64(w, "tick", tick);
            json_text::write_u64(w, "amount", tick % 31);
            json_text::write_str(w, "hitsplat", "DAMAGE_ME");
            json_text::write_str(w, "source", "combatlogger");
            w.end_object();
        }
        if (tick % 97 == 0) {
            w.begin_object();
            json_text::write_str(w, "type", "npc_kill");
            json_text::write_i64(w, "ts", ts + 50);
            json_text::write_str(w, "npc", "Vorkath");
            // Tick 97 is the second kill, with kc 1 and secs about 58.2.
            json_text::write_u64(w, "kc", tick / 97);
            json_text::write_f64(w, "secs", static_cast<double>(tick) * 0.6);
            json_text::write_str_list(w, "prayers", std::vector<std::string>{"Protect from Magic", "Rigour"});
            w.end_object();
        }
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace

int main() {
    const std::string doc = events_document(sized(4u << 20, 64u << 10));
    const int rounds = sized(20, 1);
    // Each callback adds to sink and main's result depends on it, so the compiler cannot drop the
    // parsing as unused work.
    std::size_t sink = 0;

    double ours = mb_per_s(doc, rounds, [&] {
        // v is freed inside the callback, as is nlohmann's temporary below, so both callbacks
        // build and free a whole document.
        auto v = json::parse(doc);
        if (!v) std::abort();
        sink += v->size();
    });
    double skip = mb_per_s(doc, rounds, [&] {
        json::Reader r(doc);
        // Aborts if either call fails, so no speed is printed for a document that the reader
        // refused.
        if (!r.skip_value() || !r.finish()) std::abort();
        sink += r.offset();
    });
    // Needs no check of its own: parse throws on malformed input, which would end the program
    // here.
    double theirs = mb_per_s(doc, rounds, [&] { sink += nlohmann::json::parse(doc).size(); });

    fmt::print("document: {} bytes, {} rounds\n", doc.size(), rounds);
    fmt::print("strict reader, to value:  {:8.1f} MB/s\n", ours);
    fmt::print("strict reader, skipping:  {:8.1f} MB/s\n", skip);
    fmt::print("nlohmann::json::parse:    {:8.1f} MB/s\n", theirs);
    fmt::print("strict / nlohmann:        {:8.2f}\n", ours / theirs);
    return sink == 0;
}
