/*
 * Turns the raw bytes of FFmpeg's two pipes into pictures, statuses and one error line.
 * read_frames hands each chunk to the cutter for its codec, which keeps an unfinished rest for the
 * next push, so chunks may break anywhere. The capture is announced as "live" before its first
 * picture is sent, and both go out through the shared hub. Each reader blocks in read and returns
 * when its pipe ends or fails, so whoever owns the process must let it end before joining them.
 */
#include "capture/live_cut.h"

#include <unistd.h>

#include <cerrno>

namespace tickreel::live {

namespace {

constexpr std::size_t kReadBytes = 65'536;
constexpr std::size_t kInputRoom = 1'048'576;

// A plain char may be signed, and 0xFF would then compare as -1; the cast makes the marker tests
// below work.
std::uint8_t byte_at(std::string_view input, std::size_t at) { return static_cast<std::uint8_t>(input[at]); }

// These markers stand alone: no length field follows, so cut_one steps over just their two bytes.
bool is_restart_or_tem(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// The caller makes sure that `width` bytes, at most 4, are there. The bytes 01 2C give 1 * 256 +
// 44 = 300.
std::uint32_t big_endian(std::string_view input, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | byte_at(input, at + i);
    return value;
}

// From `from` in scan data: the next marker's position, passing FF 00 and restart markers; none when the
// input ends first.
std::optional<std::size_t> end_of_scan(std::string_view input, std::size_t from) {
    for (std::size_t at = from; at < input.size(); ++at) {
        if (byte_at(input, at) != 0xFF) continue;
        // A last byte of FF could begin a marker or a stuffed FF 00; only the next chunk can tell.
        if (at + 1 >= input.size()) return std::nullopt;
        const auto next = byte_at(input, at + 1);
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            ++at;
            continue;
        }
        return at;
    }
    return std::nullopt;
}

std::optional<std::size_t> read_some(int fd, std::string& buffer) {
    for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read isn't the end of the pipe, so it is tried again. End
        // and error both give none.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        return static_cast<std::size_t>(n);
    }
}

void send_frame(const FrameContext& context, bool key, std::string picture) {
    // This count is how the live thread later knows that the process did produce pictures.
    context.frames->fetch_add(1);
    context.hub->channel().send(std::make_shared<const LiveFrame>(
        LiveFrame{std::move(picture), context.capture, context.codec == LiveCodec::mjpeg, key}));
}

void publish_live(const FrameContext& context, std::optional<std::string> config) {
    // Copying the starting status keeps its capture number, size and codec, so only the state and
    // the configuration change.
    auto status = context.start;
    status.state = "live";
    status.config = std::move(config);
    context.hub->publish_status(std::move(status));
}

}  // namespace

bool JpegCutter::synchronise() {
    if (input_.size() >= 2 && byte_at(input_, 0) == 0xFF && byte_at(input_, 1) == 0xD8) return true;
    const auto start = input_.find("\xFF\xD8");
    if (start == std::string::npos) {
        // The last byte stays because it may be an FF whose D8 is still to come. Empty input is
        // handled apart, as its size minus 1 would wrap round.
        input_.erase(0, input_.empty() ? 0 : input_.size() - 1);
        return false;
    }
    input_.erase(0, start);
    return true;
}

// Walks from marker to marker instead of searching for FF D9, because a segment can hold those
// bytes itself, in an embedded thumbnail for instance. Only input_ survives between calls, so an
// unfinished picture is walked again from its start once more bytes are in.
std::optional<std::string> JpegCutter::cut_one() {
    while (input_.size() >= 2) {
        if (!synchronise()) return std::nullopt;
        std::size_t at = 2;
        bool false_start = false;
        while (!false_start) {
            if (at >= input_.size()) return std::nullopt;
            if (byte_at(input_, at) != 0xFF) {
                // No marker where one must stand: this FF D8 was chance data. It is dropped below
                // and the search goes on behind it.
                false_start = true;
                break;
            }
            if (at + 1 >= input_.size()) return std::nullopt;
            const auto marker = byte_at(input_, at + 1);
            if (marker == 0xFF) {
                // FF before a marker is padding; moving on by one lets the second FF be read as
                // the marker's start.
                at += 1;
            } else if (is_restart_or_tem(marker)) {
                at += 2;
            } else if (marker == 0xD9) {
                std::string picture = input_.substr(0, at + 2);
                input_.erase(0, at + 2);
                return picture;
            } else {
                if (at + 3 >= input_.size()) return std::nullopt;
                // The length counts its own two bytes but not the marker: a segment at 2 with
                // length 16 ends at 2 + 2 + 16 = 20. That may lie beyond the input, which the
                // check at the top of the loop catches.
                const std::size_t next = at + 2 + big_endian(input_, at + 2, 2);
                if (marker != 0xDA) {
                    at = next;
                    continue;
                }
                if (next > input_.size()) return std::nullopt;
                auto scan_end = end_of_scan(input_, next);
                if (!scan_end) return std::nullopt;
                // Back to reading markers, since a progressive JPEG has further tables and scans
                // before its end.
                at = *scan_end;
            }
        }
        input_.erase(0, 2);
    }
    return std::nullopt;
}

std::vector<std::string> JpegCutter::push(std::string_view bytes) {
    // One chunk may finish several pictures or none, so cutting goes on until no whole one is
    // left.
    input_.append(bytes);
    std::vector<std::string> pictures;
    while (auto picture = cut_one()) pictures.push_back(std::move(*picture));
    return pictures;
}

std::vector<FlvPacket> FlvCutter::push(std::string_view bytes) {
    input_.append(bytes);
    std::vector<FlvPacket> packets;
    if (!past_header_) {
        if (input_.size() < 9) return packets;
        if (!input_.starts_with("FLV")) {
            input_.clear();
            return packets;
        }
        // The header states its own length, and a 4-byte size field follows it: normally 9 + 4 =
        // 13 bytes to skip.
        const std::size_t skip = std::size_t(big_endian(input_, 5, 4)) + 4;
        if (skip > input_.size()) return packets;
        input_.erase(0, skip);
        past_header_ = true;
    }
    std::size_t at = 0;
    while (input_.size() - at >= 11) {
        const std::size_t data_size = big_endian(input_, at + 1, 3);
        // A tag is 11 bytes of header, its data and 4 bytes of trailing size, hence 15. An
        // incomplete one waits for the next push.
        if (input_.size() - at < data_size + 15) break;
        const bool avc_video =
            data_size > 4 && (byte_at(input_, at) & 0x1F) == 9 && (byte_at(input_, at + 11) & 0x0F) == 7;
        if (avc_video) {
            const auto packet_type = byte_at(input_, at + 12);
            // Five bytes of video header precede the body: with a data size of 105, the body is
            // 100 bytes from offset 16. The test for more than 4 keeps this subtraction from
            // wrapping.
            std::string body = input_.substr(at + 16, data_size - 5);
            if (packet_type == 0) packets.push_back({FlvPacket::Kind::config, std::move(body), false});
            if (packet_type == 1) {
                // The upper half of the first video byte is the frame type, with 1 for a key
                // frame: 0x17 is one, 0x27 isn't.
                packets.push_back(
                    {FlvPacket::Kind::picture, std::move(body), (byte_at(input_, at + 11) & 0xF0) == 0x10});
            }
        }
        at += data_size + 15;
    }
    // Removed in one go after the loop, so the rest of the buffer is moved once and not for each
    // tag.
    input_.erase(0, at);
    return packets;
}

std::string last_error_line(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    // Text after the last newline counts as a line too. "a\n b \r\n\n" gives "b": the blank lines
    // after it don't replace it.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r\f\v");
        if (first != std::string_view::npos) {
            const auto past = line.find_last_not_of(" \t\r\f\v") + 1;
            last = std::string(line.substr(first, past - first));
        }
        start = end + 1;
    }
    return last;
}

void read_frames(int fd, const FrameContext& context) {
    std::string buffer(kReadBytes, '\0');
    JpegCutter jpeg;
    FlvCutter flv;
    bool announced = false;
    bool config_seen = false;
    while (auto n = read_some(fd, buffer)) {
        const std::string_view chunk(buffer.data(), *n);
        if (context.codec == LiveCodec::mjpeg) {
            for (auto& picture : jpeg.push(chunk)) {
                if (!std::exchange(announced, true)) publish_live(context, std::nullopt);
                send_frame(context, true, std::move(picture));
            }
            continue;
        }
        for (auto& packet : flv.push(chunk)) {
            if (packet.kind == FlvPacket::Kind::config) {
                config_seen = true;
                // Runs for every configuration record; the hub drops a repeat that changes
                // nothing.
                publish_live(context, std::move(packet.data));
            } else if (config_seen) {
                send_frame(context, packet.key, std::move(packet.data));
            }
        }
    }
}

void read_errors(int fd, ErrorLine& line) {
    std::string text;
    std::string buffer(kReadBytes, '\0');
    while (auto n = read_some(fd, buffer)) {
        text.append(buffer.data(), *n);
        // Only the last lines matter; keep the tail so a chatty FFmpeg can't grow this without end.
        if (text.size() > kInputRoom) text.erase(0, text.size() - kReadBytes);
    }
    // Stored only once the pipe has ended; until then the shared line stays empty, however much
    // FFmpeg has written.
    std::lock_guard guard(line.lock);
    line.text = last_error_line(text);
}

}  // namespace tickreel::live
