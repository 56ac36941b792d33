// The live view: a second, small FFmpeg that captures the recorder's game window while somebody watches,
// cut into pictures that every watcher shares through one broadcast channel. The thread "live view" runs
// only while the hub has clients, and ends 1.5 s after the last one left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/error.h"
#include "base/named_thread.h"
#include "platform/spawn.h"
#include "platform/x11.h"

namespace tickreel::live {

enum class LiveCodec { h264, mjpeg };
std::string_view codec_text(LiveCodec codec);

struct ClientPrefs {
    std::uint32_t width = 1280;
    bool h264 = false;
    bool active = true;  // false: a standby connection, statuses only
};

struct LiveStatus {
    std::optional<std::string> config;  // the AVC configuration record of a live H.264 capture
    std::optional<std::string> error;   // with "failed"
    std::string state = "starting";
    std::uint64_t capture = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<LiveCodec> codec;
    bool operator==(const LiveStatus&) const = default;
};

struct LiveFrame {
    std::string data;  // a whole JPEG, or an H.264 access unit as length-prefixed NAL units
    std::uint64_t capture = 0;
    bool jpeg = true;
    bool key = true;
};

using StatusRef = std::shared_ptr<const LiveStatus>;
using FrameRef = std::shared_ptr<const LiveFrame>;
using LiveMsg = std::variant<StatusRef, FrameRef>;

// A channel of the last 16 messages: senders never wait; a receiver that falls behind is told it lagged
// and goes on from the oldest message still held.
class Broadcast {
public:
    static constexpr std::size_t kRoom = 16;

    struct Received {
        enum class Kind { message, lagged, closed, timed_out } kind = Kind::timed_out;
        LiveMsg message;
    };

    // The sequence number a new receiver starts from: the next message sent.
    std::uint64_t subscribe_point() const;
    void send(LiveMsg message);
    // Waits until `deadline` for the message numbered `next` (advancing it).
    Received receive(std::uint64_t& next, const Deadline& deadline);
    void close();

private:
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<LiveMsg> held_;
    std::uint64_t first_ = 0;  // the number of held_.front()
    bool closed_ = false;
};

struct ClientSummary {
    std::uint32_t wanted_width = 0;  // the largest width among active clients
    bool h264_wanted = false;        // every active client takes H.264 and it hasn't failed
    bool any_active = false;
    std::size_t count = 0;
};

// What a new connection takes from the hub, all at one moment so no status is missed between.
struct Subscription {
    std::uint64_t client_id = 0;
    std::uint64_t next_message = 0;
    StatusRef status;
};

// One per program: the clients, the current status and the channel, shared by the route's connections,
// the thread and the frame readers.
class LiveHub {
public:
    explicit LiveHub(const Clock& clock);

    Subscription add_client(ClientPrefs prefs);
    void remove_client(std::uint64_t id);
    ClientSummary summary() const;
    StatusRef current_status() const;
    // Stores and sends `status` when it differs from the current one.
    void publish_status(LiveStatus status);
    // No clients: not running, H.264 allowed again, the initial status; true. Else false.
    bool end_if_unwatched();
    // Marks the thread running; false when it already was.
    bool claim_running();
    void set_not_running();
    void set_h264_failed();

    std::uint64_t captures() const { return captures_.load(); }
    std::uint64_t next_capture() { return captures_.fetch_add(1) + 1; }
    Broadcast& channel() { return channel_; }
    // Times the streams' waits for their next part.
    const Clock& clock() const { return clock_; }

private:
    const Clock& clock_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, ClientPrefs> clients_;
    std::uint64_t next_client_ = 1;
    StatusRef status_;
    bool running_ = false;
    bool h264_failed_ = false;
    std::atomic<std::uint64_t> captures_{0};
    Broadcast channel_;
};

struct LiveTarget {
    std::uint64_t window = 0;
    std::int32_t client_width = 0;
    std::int32_t client_height = 0;
    bool nvenc = false;  // the recorder encodes with exactly "h264_nvenc"
    // The part of the window on the screen, in its own coordinates, when not all of it is.
    std::optional<x11::Rect> on_screen;
};

// What the thread needs of the program.
class LiveSource {
public:
    virtual ~LiveSource() = default;
    // The window to capture, or the reason there is none ("paused", "closed", "minimized", ...).
    virtual std::variant<LiveTarget, std::string> target() = 0;
    // FFmpeg capturing the target's window at the output size to its standard output (pipes for output and
    // errors).
    virtual Result<platform::Child> spawn(const LiveTarget& target, std::uint32_t width, std::uint32_t height,
                                          bool mjpeg) = 0;
    virtual bool quitting() = 0;
};

// The output size for a window's client size: at most 960 (JPEG) or 1280 (H.264) either way, at least 320
// wide unless the window is narrower, even, the window's shape kept.
std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t wanted_width, std::int32_t client_width,
                                                    std::int32_t client_height, bool mjpeg);

// The thread "live view" over the hub; the route starts it with `ensure_running`, the quit stops it.
class LiveView {
public:
    explicit LiveView(std::unique_ptr<LiveSource> source, const Clock& clock);
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    const std::shared_ptr<LiveHub>& hub() const { return hub_; }
    // Starts the thread when it isn't running; logs and clears `running` when it can't be had.
    void ensure_running();
    // Ends the thread and its FFmpeg and closes the channel, which ends every stream.
    void stop();

private:
    std::shared_ptr<LiveHub> hub_;
    std::unique_ptr<LiveSource> source_;
    const Clock& clock_;
    std::mutex thread_lock_;
    NamedThread thread_;
};

// The body of the thread "live view".
void run_thread(LiveSource& source, std::shared_ptr<LiveHub> hub, const Clock& clock, std::stop_token stop);

}  // namespace tickreel::live
