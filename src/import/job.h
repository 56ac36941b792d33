// The one import job of the program as the viewer sees it: its record, states and steps, its JSON, and the
// sentences the look-up and the download share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/refusal.h"

namespace tickreel::import {

enum class ImportState : std::uint8_t { checking, asking, downloading, preparing, done, failed, cancelled };
enum class ImportStep : std::uint8_t { checking, cutting, saving };

std::string_view state_word(ImportState state);
std::string_view step_word(ImportStep step);
// Checking, downloading and preparing: the job works and can't be replaced.
bool is_running(ImportState state);
bool is_finished(ImportState state);

struct ImportAbout {
    std::string title, detail, kind;
    std::optional<std::string> icon, boss_key;
    std::optional<std::int64_t> kc;
    std::optional<double> fight_secs;
    double duration_secs = 0;
};

// What saving the share would delete from the Saved library.
struct MakesRoom {
    std::uint64_t own = 0, own_bytes = 0, friends = 0;
    double limit_gb = 0;
};

struct ImportJob {
    std::uint64_t job = 0;
    ImportState state = ImportState::checking;
    std::string id, url;
    std::optional<ImportAbout> about;
    std::optional<std::uint64_t> bytes;
    std::uint64_t received = 0;
    std::optional<ImportStep> step;
    std::optional<std::string> error, kept_id, refused;
    std::optional<MakesRoom> makes_room;

    // The object, keys in the record's order, absent values as null.
    std::string write_json() const;
};

inline constexpr std::string_view cancelled_text = "Cancelled";
inline constexpr std::string_view no_site_text = "Opening share links isn't available in this build";

std::string describe_unreachable(const Error& error);
std::string describe_http_status(long status);
// Both sizes in MiB rounded up.
std::string describe_too_big(std::uint64_t bytes, std::uint64_t max_bytes);
std::uint64_t mib_rounded_up(std::uint64_t bytes);

}  // namespace tickreel::import
