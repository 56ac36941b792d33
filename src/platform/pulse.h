// The sound server (PulseAudio, or PipeWire's PulseAudio service), without exposing libpulse to the
// rest of the program: its microphones, the playback streams of other programs, and record streams on
// either. Samples are always 32-bit float, 2 channels, 48 kHz.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tickreel::pulse {

struct ServerInfo {
    std::string default_source;  // empty when the server names none
    std::string default_sink;
};

// A source: a microphone, or the monitor of an output.
struct SourceInfo {
    std::string name;         // the server's id for it
    std::string description;  // the name people see; may be empty
    bool monitor = false;     // it records what an output plays
    bool available = true;    // its active port is not marked unplugged
};

// One playback stream of a program (a sink input).
struct PlaybackInfo {
    std::uint32_t index = 0;
    std::optional<std::int64_t> pid;  // application.process.id, as the client told it
    std::string binary;               // application.process.binary
    std::string app_id;               // the sandbox's application id, when the server knows one
    std::string name;                 // application.name
};

// What a record stream delivered: `samples` interleaved stereo floats, or a hole of `frames` frames
// whose samples the server lost.
struct Chunk {
    int stream = 0;
    std::span<const float> samples;
    std::size_t hole_frames = 0;
};

// A record stream that ended: the server killed it (its playback stream or device went away) or it failed.
struct StreamEnd {
    int stream = 0;
    std::string reason;
};

// One connection to the sound server, used by one thread. It never starts a server.
class Connection {
public:
    // Connects within `limit`. Fails with the server's reason, or when it doesn't answer in time.
    static Result<std::unique_ptr<Connection>> open(const std::string& client_name, std::chrono::milliseconds limit);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result<ServerInfo> server_info();
    Result<std::vector<SourceInfo>> sources();
    Result<std::vector<PlaybackInfo>> playbacks();

    // Starts recording what one playback stream plays (only it, not the rest of its output). A stream id.
    Result<int> record_playback(std::uint32_t sink_input);
    // Starts recording a source by its name. A stream id.
    Result<int> record_source(const std::string& source);
    void close_stream(int stream);

    // Runs the connection for up to `limit`, handing over every chunk that arrives. Returns early once
    // something arrived and `limit` allows no more waiting without delaying it.
    void pump(std::chrono::milliseconds limit, const std::function<void(const Chunk&)>& on_chunk);

    // A playback stream appeared or went away since the last call.
    bool playbacks_changed();
    // Record streams that ended since the last call.
    std::vector<StreamEnd> ended_streams();
    // The connection to the server was lost; the reason.
    std::optional<std::string> lost() const;

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tickreel::pulse
