// Where an export's footage lies in wall-clock time, and which recorded sound tracks go into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "export/request.h"

namespace tickreel::export_ {

// Wall-clock ms of `position + offset` seconds on the snapshot's clock, measured from the start of the
// segment that holds it (the first one when it lies before them all). `segments` must not be empty.
std::int64_t footage_secs_to_ms(std::span<const ExportSegment> segments, double position, double offset);

// Which of the footage's sound streams an export takes.
struct TrackChoice {
    enum class Kind { none, all, one, several };
    Kind kind = Kind::none;
    std::vector<std::size_t> streams;  // one: its index; several: ascending indices; else empty

    static TrackChoice none() { return {}; }
    static TrackChoice all() { return {Kind::all, {}}; }
    static TrackChoice one(std::size_t index) { return {Kind::one, {index}}; }
    static TrackChoice several(std::vector<std::size_t> indices) { return {Kind::several, std::move(indices)}; }
    bool operator==(const TrackChoice&) const = default;
};

// With two tracks or more the first is the mix and the others are the candidates; `wanted` names them
// exactly (none: every candidate).
TrackChoice pick_audio_tracks(std::span<const std::string> tracks,
                              const std::optional<std::vector<std::string>>& wanted);

}  // namespace tickreel::export_
