// What the viewer asks an export for, and the pure checks and sums the request goes through before an
// export starts: the formats, the overlay switches, the body's reader, the footage a range takes, the
// file label, the size estimate and its free-space refusal.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "buffer/snapshots.h"

namespace tickreel::export_ {

enum class ExportFormat : std::uint8_t { mp4 = 0, webm = 1, gif = 2, small = 3 };

// "mp4", "webm", "gif", "small".
std::string_view format_text(ExportFormat format);
// The file extension: "mp4" for mp4 and the smaller copy.
std::string_view format_extension(ExportFormat format);
// The format as the start log line names it ("a smaller copy to share").
std::string_view format_log_name(ExportFormat format);
std::optional<ExportFormat> format_from_text(std::string_view text);
bool encodes_h264(ExportFormat format);  // mp4 and the smaller copy

struct Overlay {
    bool ticks = false;
    bool bars = false;
    bool timer = false;
    bool title = false;
    bool drawings = false;

    bool any() const { return ticks || bars || timer || title || drawings; }
    bool operator==(const Overlay&) const = default;
};

struct ExportRequest {
    std::uint64_t snapshot = 0;
    double start = 0;
    double end = 0;
    ExportFormat format = ExportFormat::mp4;
    std::optional<std::string> label;
    Overlay overlay;
    std::optional<std::vector<std::string>> audio;          // none: every recorded source
    std::optional<std::vector<std::string>> audio_sources;  // the footage's sound stream titles
};

inline constexpr std::string_view kUnreadableRequest =
    "Expected { snapshot, start, end, format, label?, overlay?, audio? }";

// The body as an ExportRequest: a repeated key, a wrong type, a missing required key or an unknown
// format fails; unknown keys are skipped.
Result<ExportRequest> read_export_request(std::string_view body);

// One footage file of an export, in playing order.
struct ExportSegment {
    std::filesystem::path path;
    double start = 0;  // on the snapshot's clock, seconds
    std::int64_t wall_start_ms = 0;
    double duration = 0;
};

// What the export thread is handed.
struct ExportPlan {
    std::string label;
    std::vector<ExportSegment> segments;  // at least one
    std::filesystem::path working_folder;
    std::optional<std::vector<std::string>> audio;
    std::optional<std::vector<std::string>> audio_sources;
    std::uint64_t id = 0;
    double offset = 0;  // from the first segment's start
    double duration = 0;
    double start = 0;  // on the snapshot's clock
    Overlay overlay;
    ExportFormat format = ExportFormat::mp4;
};

// The footage of a range: one run's consecutive segments, never across a break in the recording.
struct PickedRange {
    std::vector<std::size_t> indices;
    double offset = 0;
    double start = 0;
    double end = 0;
};

// None when no segment overlaps [start, end).
std::optional<PickedRange> pick_segments_for_range(const buffer::Snapshot& snapshot, double start, double end);

// The label as a file name takes it: letters and digits of any script and " -'()", at most 60 of them,
// trimmed.
std::string make_file_label(std::string_view text);

// "{:.1} GB" from 1 GiB up, else the MiB in their shortest form ("767.5 MB").
std::string export_size_text(std::uint64_t bytes);

// The refusal when the drive would keep less than 512 MiB besides the estimate; free unknown passes.
std::optional<std::string> check_export_space(std::uint64_t estimate, std::optional<std::uint64_t> free,
                                              const std::filesystem::path& folder);

// The output's likely size: footage bytes per second times the length (twice for mp4), 4 MiB a second
// for a GIF, the share limit for the smaller copy.
std::uint64_t estimate_export_bytes(ExportFormat format, double duration, std::uint64_t footage_bytes,
                                    double footage_secs, std::uint64_t share_max_bytes);

}  // namespace tickreel::export_
