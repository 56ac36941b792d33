// The clean copy of replay data from outside: a fresh compact JSON text written from the checked record
// alone, members in fixed orders, so no unknown member, white space, escape or number form of the received
// text survives.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "replaydata/checked.h"

namespace tickreel::replaydata::replaycheck {

std::string write_clean_copy(const CheckedReplayData& data);

void write_fight_stats(const FightStats& stats, json::TextWriter& w);
void write_pvm(const PvmBlock& pvm, json::TextWriter& w);

// Member writers shared by several objects: each writes "key":value into an open object.
void write_int_pairs(json::TextWriter& w, std::string_view key, std::span<const MsPair> pairs);
void write_int_list(json::TextWriter& w, std::string_view key, std::span<const std::int64_t> list);

}  // namespace tickreel::replaydata::replaycheck
