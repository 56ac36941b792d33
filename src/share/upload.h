// The upload of a share: the thumbnail, the multipart body streamed from the file, the watch that gives
// up on an upload that no longer moves, and the reading of the service's answer into the new link.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "share/job_slot.h"
#include "share/limits.h"

namespace tickreel::share {

// A JPEG of the video at most 640 pixels wide, from 1 s in, else from its start; none when FFmpeg
// makes no picture of 1 to 524,288 bytes.
std::optional<std::string> grab_thumbnail(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                          const std::filesystem::path& tmp_folder, const std::stop_token& stop);

// The multipart text around the video: everything before it and everything after it.
struct MultipartFrame {
    std::string boundary;
    std::string head;
    std::string tail;
};
MultipartFrame make_multipart_frame(std::string boundary, const std::optional<std::string>& thumbnail,
                                    const std::optional<std::string>& replay_data);

// Pieces of the request body on their way from the file to the connection: at most `capacity` wait.
class BodyChannel {
public:
    explicit BodyChannel(std::size_t capacity = 4) : capacity_(capacity) {}
    // Waits for room; false once the receiving side is gone.
    bool send(std::string piece);
    void fail(Error error);
    void close();
    // The next piece; none at the end; the error the sender failed with.
    Result<std::optional<std::string>> receive();
    // The receiving side is gone: senders stop.
    void drop();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    std::optional<Error> error_;
    bool closed_ = false;
    bool dropped_ = false;
    const std::size_t capacity_;
};

// Sends the head, exactly `size` bytes of the file in pieces of 256 KiB, and the tail; a file that ends
// early fails the body with "the file got shorter while it was being shared".
void stream_upload_body(BodyChannel& channel, const MultipartFrame& frame, const std::filesystem::path& file,
                        std::uint64_t size);

// The new link from the service's answer to an upload, or none when it isn't one (Created, with an id
// of 22 characters, the url `site`/c/{id} and a delete token). `replay_sent`: the upload had replay data.
struct ReadCreated {
    Link link;
    std::optional<bool> replay;
    std::optional<std::string> replay_error;
};
std::optional<ReadCreated> read_created(std::string_view body, const std::string& site);

struct UploadJob {
    std::string site;
    std::string install_id;
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::string file_name;
    std::optional<std::string> thumbnail;
    std::optional<std::string> replay_data;
    std::uint64_t max_bytes = 0;
    std::uint64_t id = 0;
};

inline constexpr std::string_view kNotUnderstood =
    "The share server's answer wasn't understood. Please try again later.";
inline constexpr std::string_view kStalled = "The upload stopped moving. Check the internet connection and try again.";

// Uploads, watching the body's progress on the share state's clock, and keeps the new link.
JobOutcome upload_share(ShareState& share, const UploadJob& job, JobCounters& counters, const std::stop_token& stop);

}  // namespace tickreel::share
