// Cutting the live view's FFmpeg output into pictures: Motion JPEG (whole JPEG files back to back) or FLV
// carrying H.264; and keeping FFmpeg's last error line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/live.h"

namespace tickreel::live {

// Whole JPEG pictures out of a byte stream that arrives in pieces; garbage between pictures is dropped.
class JpegCutter {
public:
    std::vector<std::string> push(std::string_view bytes);

private:
    // The next whole picture at the start of the input, or none while more input is needed.
    std::optional<std::string> cut_one();
    bool synchronise();
    std::string input_;
};

struct FlvPacket {
    enum class Kind { config, picture } kind = Kind::picture;
    std::string data;
    bool key = false;
};

// The AVC configuration records and pictures of an FLV stream; other tags are skipped.
class FlvCutter {
public:
    std::vector<FlvPacket> push(std::string_view bytes);

private:
    bool past_header_ = false;
    std::string input_;
};

// FFmpeg's last line of error output that isn't blank, trimmed.
std::string last_error_line(std::string_view text);

struct ErrorLine {
    std::mutex lock;
    std::string text;
};

// What a frame reader is handed for one FFmpeg process.
struct FrameContext {
    std::shared_ptr<LiveHub> hub;
    std::uint64_t capture = 0;
    LiveCodec codec = LiveCodec::mjpeg;
    LiveStatus start;  // the capture's "starting" status
    std::shared_ptr<std::atomic<std::uint64_t>> frames;
};

// Thread bodies: each returns when its pipe ends.
void read_frames(int fd, const FrameContext& context);
void read_errors(int fd, ErrorLine& line);

}  // namespace tickreel::live
