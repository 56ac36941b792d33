// Gathers what an export's overlay shows from the footage it covers: the title and clock of the fight it
// shows (from the game events around it), one sample per game tick, and the drawings within it, all moved
// into the export's own time; and writes the overlay script for FFmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drawings/drawings_store.h"
#include "export/overlay_data.h"
#include "export/request.h"
#include "kept/kept_library.h"
#include "state/storage/event_journal.h"

namespace tickreel::export_ {

// The overlay script an export asks for: `script` is tmp/export-{id}.ass, the picture `width`×`height`
// the output's; the footage's window comes from the plan's segments.
struct OverlayJob {
    const ExportPlan& plan;
    std::filesystem::path script;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace tickreel::export_

namespace tickreel::overlay {

// The stretch an export covers and what its overlay asks for.
struct OverlayRequest {
    std::vector<export_::ExportSegment> segments;  // at least one, in playing order
    double start = 0;                              // seconds, on the snapshot's clock
    double duration = 0;                           // seconds
    OverlaySwitches switches;
    std::string label;  // the export's label, the title when no fight is found
};

// Where the overlay's facts come from; start-up hands them to the export.
struct OverlaySources {
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<const kept::LibraryCell> library;
    std::shared_ptr<drawings::Drawings> drawings;
};

// The comparison key of a name: lower-cased, a leading "the " dropped, ASCII letters and digits only.
std::string name_key(std::string_view name);

OverlayData gather_overlay(const OverlaySources& sources, const OverlayRequest& request);

// Gathers the overlay and writes its script as export-{id}.ass in `tmp_folder`, noting the path in
// `temp_files` first; none when there is nothing to draw. Fails with the system's error text.
Result<std::optional<std::filesystem::path>> write_overlay_file(
    const OverlaySources& sources, const OverlayRequest& request, std::uint32_t width, std::uint32_t height,
    const std::filesystem::path& tmp_folder, std::uint64_t id, std::vector<std::filesystem::path>& temp_files);

// The export body's overlay step: the script of `job`'s plan written at `job.script`, whose path the export
// has noted already; whether there was anything to draw.
Result<bool> write_export_overlay(const OverlaySources& sources, const export_::OverlayJob& job);

}  // namespace tickreel::overlay
