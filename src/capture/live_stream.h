// GET /api/live/stream's answer: one never-ending multipart body whose parts are the live view's statuses
// (JSON) and its pictures, filtered for one connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "capture/live.h"

namespace tickreel::live {

// Sent as multipart/mixed: WebKitGTK's fetch fails on the first read of a multipart/x-mixed-replace body,
// while the page reads the parts itself and needs nothing of the replace semantics.
inline constexpr std::string_view kStreamType = "multipart/mixed; boundary=live-part";

// The request's query (every key optional): width (u32, 1280), codecs (comma list; "h264" exactly takes
// H.264), standby (u8; 1 makes a standby connection). Fails with the text a 400 answer carries.
Result<ClientPrefs> read_stream_query(const std::multimap<std::string, std::string>& query);

// The status as the viewer reads it: keys in byte order, each only when present.
std::string status_json(const LiveStatus& status);
// One part: boundary, Content-Type, Content-Length, X-Key for H.264 ("1"/"0", none: no header), body.
std::string make_part(std::string_view type, std::optional<bool> x_key, std::string_view body);
std::string status_part(const LiveStatus& status);

// One connection's client of the hub; dropping it leaves the hub.
class Client {
public:
    Client(std::shared_ptr<LiveHub> hub, ClientPrefs prefs);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The next part of the body; none when the channel closed. Waits at most about a second.
    std::optional<std::string> next_part();

private:
    std::string send_status(StatusRef status);
    bool forwards(const LiveFrame& frame) const;

    std::shared_ptr<LiveHub> hub_;
    std::uint64_t id_ = 0;
    std::uint64_t next_message_ = 0;
    StatusRef pending_;
    StatusRef last_;
    bool need_key_ = true;
    bool active_ = true;
};

}  // namespace tickreel::live
