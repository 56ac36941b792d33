// The video encoders the recorder may use: candidates in order, their FFmpeg arguments, the filter
// that brings captured pictures into the form they take, test encodes and the choice among them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/named_thread.h"
#include "platform/gpu.h"

namespace tickreel::encoders {

enum class CodecFamily { H264, Av1, Hevc };

// 0 NVIDIA, 1 AMD, 2 Intel, 3 (and anything above 2) other; 255 when no graphics adapter was found.
using GpuVendor = std::uint8_t;
inline constexpr GpuVendor kNoGpu = 255;

CodecFamily codec_family(std::string_view encoder);
// "h264", "av1" or "hevc", as the status answer labels the family.
std::string_view family_label(CodecFamily family);
// True when the family records into fragmented MP4 (AV1, HEVC); H.264 records MPEG-TS.
bool uses_fmp4(std::string_view encoder);

std::vector<std::string> h264_candidates(GpuVendor vendor);
std::vector<std::string> av1_candidates(GpuVendor vendor, std::string_view listing);
// The AV1 encoders the program tries, in order, whether this FFmpeg has them or not (the viewer names the
// graphics cards they record on).
std::vector<std::string> av1_encoder_names();
// The candidates that the encoders listing names as a whole word, in their order.
std::vector<std::string> available_in(const std::vector<std::string>& names, std::string_view listing);
// "auto": the vendor's H.264 candidates; any other text: that encoder alone; either kept only when listed.
std::vector<std::string> candidates_for(std::string_view setting, GpuVendor vendor, std::string_view listing);

// "-c:v" NAME ... "-g" F: at most a second of pictures between key frames.
std::vector<std::string> encoder_args(std::string_view encoder, std::uint32_t fps);
// A key frame forced at every whole second, so a clip can start at most a second before its Begin.
std::vector<std::string> keyframe_args();
// Filters appended to the picture chain so the encoder gets frames it takes (may be empty).
std::string hw_suffix(std::string_view encoder);
// Global options that open the hardware device the filters upload to (empty for most encoders).
std::vector<std::string> hw_device_args(std::string_view encoder);

// The vendor class of a PCI vendor id.
GpuVendor vendor_of(std::uint32_t pci_vendor);
// The vendor of the first graphics adapter that platform::list_gpus gives.
GpuVendor first_gpu_vendor(const platform::GpuRoots& roots = {});

// ---- Test encodes ----

struct TestOutcome {
    bool passed = false;
    std::uint64_t duration_ms = 0;  // passed
    std::string message;            // failed
};

// The arguments of a test encode: ten black pictures through the capture's filter path.
std::vector<std::string> test_encode_args(std::string_view encoder, std::uint32_t fps);
// Runs a test encode with FFmpeg at `ffmpeg` (at most 20 s).
TestOutcome test_encode(const std::filesystem::path& ffmpeg, std::string_view encoder, std::uint32_t fps);
// The same within `limit`.
TestOutcome test_encode_within(const std::filesystem::path& ffmpeg, std::string_view encoder, std::uint32_t fps,
                               std::chrono::seconds limit);

// FFmpeg's error text as messages: lines trimmed, "[ctx @ 0x..] " prefixes and final full stops removed,
// empty ones skipped.
std::vector<std::string> ffmpeg_messages(std::string_view text);
// The first message that is not one of FFmpeg's generic follow-up lines, else the first message,
// else "FFmpeg exited with {status}".
std::string failure_message(std::string_view text, std::string_view exit_status);
// "exit code: N" in decimal, or in hexadecimal with "0x" when the code's top bit is set.
std::string exit_status_text(std::int64_t code);

// ---- Results and the AV1 outcome, process-wide ----

void clear_test_results();
void put_test_result(const std::string& encoder, const TestOutcome& outcome);
std::vector<std::pair<std::string, TestOutcome>> test_results();

// Either not tested yet, or the AV1 encoder that passed and/or why AV1 can't be recorded.
struct EncoderChoice {
    bool tested = false;
    std::optional<std::string> encoder;
    std::optional<std::string> why;
    bool operator==(const EncoderChoice&) const = default;
};

EncoderChoice av1_choice(const std::vector<std::string>& av1_candidates);
EncoderChoice chosen_encoders();
void store_choice(EncoderChoice choice);
void reset_choice();

// ---- Selection, on the recorder's behalf ----

// The recorder's encoder fields that the selection fills.
struct Selection {
    std::vector<std::string> candidates;
    std::size_t encoder_index = 0;
    bool av1 = false;            // the video format the candidates were chosen for
    std::string encoders_text;   // FFmpeg's "-encoders" listing
};

// How a test encode is run; tests replace it. The default is test_encode.
using TestRunner = TestOutcome (*)(const std::filesystem::path&, std::string_view, std::uint32_t);

struct SelectOptions {
    std::string encoder_setting = "auto";
    std::uint32_t fps = 30;
    GpuVendor vendor = kNoGpu;
    TestRunner runner = nullptr;
    // Where the background AV1 test runs when H.264 is wanted and AV1 was never tested; none: no test.
    NamedThread* av1_test = nullptr;
};

// Fills the candidates, picks the encoder by test encodes and updates the AV1 outcome.
void select_encoders(Selection& sel, const std::filesystem::path& ffmpeg, bool av1_wanted,
                     const SelectOptions& options);
// Tests candidates from `start` on; the index of the first that passes, else `start`.
std::size_t probe(const Selection& sel, const std::filesystem::path& ffmpeg, std::size_t start,
                  const SelectOptions& options);
// Body of the thread "av1-test"; a stop request ends it between test encodes, deciding nothing.
void av1_test_thread(std::stop_token stop, std::filesystem::path ffmpeg, std::vector<std::string> av1_candidates,
                     std::uint32_t fps, TestRunner runner);

}  // namespace tickreel::encoders
