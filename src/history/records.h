// The kill history's two records, a boss kill and a death of the player: their lines in history.jsonl,
// their readers and the value form an amendment is laid over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/writer.h"

namespace tickreel::history {

struct Kill {
    std::string id;  // bossKey "@" ts
    std::int64_t ts = 0;
    std::string boss_key;
    std::string boss;
    std::optional<std::string> icon;
    bool raid = false;
    std::optional<double> secs;
    std::optional<std::string> source;  // "game" or "combatlogger"
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> kc;
    bool pb = false;
    std::optional<double> game_pb;
    std::uint32_t deaths = 0;
    std::optional<json::Value> splits;
    std::optional<std::string> kept_id;
    std::string from;  // "saved", "buffer" or "live"
    // Only a chest's time is known; never written, false for records read back.
    bool approximate = false;
};

struct Death {
    std::string id;  // "death@" ts
    std::int64_t ts = 0;
    std::optional<std::string> boss_key;
    std::optional<std::string> boss;
    std::optional<std::string> icon;
    std::optional<std::string> kept_id;
    std::string from;
};

// The "kill" and "death" lines without their line feed: "v" and "type" first, then every field in declared
// order, absent ones null.
std::string to_json_line(const Kill& kill);
std::string to_json_line(const Death& death);

// All 16 (or 7) keys as an in-memory object, which prints its keys in byte order.
json::Value to_value(const Kill& kill);
json::Value to_value(const Death& death);

// Readers of one JSON object: "id", "ts", "bossKey", "boss" required (a death: "id", "ts"); unknown keys
// skipped; a value of the wrong type fails with the reader's message.
Result<Kill> read_kill(std::string_view text);
Result<Death> read_death(std::string_view text);
// A "kill" (or "death") line read in one pass: its record when the line is a whole object whose one "type"
// key says so and whose record reads as read_kill (read_death) reads it; none otherwise.
std::optional<Kill> read_kill_line(std::string_view line);
std::optional<Death> read_death_line(std::string_view line);
Result<Kill> kill_of_value(const json::Value& value);
Result<Death> death_of_value(const json::Value& value);

}  // namespace tickreel::history
