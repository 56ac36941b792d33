/*
 * Uploads a clip to the share service as a multipart form and records the link that comes back.
 * upload_share builds the text around the video, and send_upload then runs two threads: one reads
 * the file into a BodyChannel, the other sends the request and draws from that channel through
 * BodyReader. Meanwhile the job's own thread watches the byte count for a stall and the stop token
 * for a cancel. The channel holds a limited number of pieces, so a large video isn't loaded whole.
 * Both threads are joined after the watch ends, because they use the job's counters.
 */
#include "share/upload.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "json/fields.h"
#include "net/httpclient.h"
#include "platform/random.h"
#include "share/checks.h"
#include "share/ffmpeg_run.h"
#include "share/links.h"
#include "share/service.h"
#include "state/core/log.h"

namespace tickreel::share {

namespace fs = std::filesystem;

// The service's answer to an upload: the link's first five keys, then how its replay data fared.
constexpr auto record_fields(std::type_identity<ReadCreated>) {
    using json_text::Field;
    using json_text::Inner;
    using json_text::required;
    // The first five keys land in the `link` inside ReadCreated. The two replay keys aren't marked
    // required, so an answer without them still reads.
    return std::tuple{Inner{"id", &ReadCreated::link, &Link::id, required},
                      Inner{"url", &ReadCreated::link, &Link::url, required},
                      Inner{"videoUrl", &ReadCreated::link, &Link::video_url, required},
                      Inner{"expires", &ReadCreated::link, &Link::expires, required},
                      Inner{"deleteToken", &ReadCreated::link, &Link::delete_token, required},
                      Field{"replay", &ReadCreated::replay},
                      Field{"replayError", &ReadCreated::replay_error}};
}

namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;
// 512 KiB, the cap passed when the picture is read back.
constexpr std::size_t kMostThumbnailBytes = 524'288;
constexpr std::int64_t kWatchStepMs = 5'000;
// Compared with `>` on whole seconds, so the upload ends from 90 s on.
constexpr std::int64_t kStallSecs = 89;
// How soon a stop or a finished request is noticed; the byte count is looked at on the slower
// kWatchStepMs.
constexpr auto kLook = std::chrono::milliseconds(100);
constexpr std::string_view kCrlf = "\r\n";

std::string part_head(std::string_view boundary, std::string_view name, std::string_view file_name,
                      std::string_view type) {
    // Ends with an empty line, which separates the part's headers from its content, so the content
    // must follow directly.
    return fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n", boundary,
        name, file_name, type);
}

bool is_share_id(std::string_view id) {
    // 22 characters from the URL-safe Base64 alphabet, so an id holds no slash, dot or space that
    // would change the address it is put into.
    return id.size() == 22 && std::ranges::all_of(id, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

std::optional<ReadCreated> read_created_record(std::string_view body) {
    ReadCreated created;
    json::Reader r(body);
    // Text left over after the record makes the answer unreadable as well.
    if (!json_text::read_fields_or_array(r, "Created", created) || !r.finish()) return std::nullopt;
    return created;
}

// Hands the connection the body's pieces as it asks for them, counting the bytes it took.
class BodyReader {
public:
    BodyReader(BodyChannel& channel, JobCounters& counters) : channel_(channel), counters_(counters) {}

    Result<std::size_t> read(std::span<char> out) {
        // A loop and not an `if`: an empty piece must be passed over, because a result of 0 tells
        // the connection that the body has ended.
        while (at_ == piece_.size()) {
            auto next = channel_.receive();
            if (!next) return std::unexpected(next.error());
            if (!*next) return std::size_t{0};
            piece_ = std::move(**next);
            at_ = 0;
        }
        // The rest of a piece stays for the next call: with 65536 bytes of room, a full piece of
        // 262144 takes four reads.
        const std::size_t n = std::min(out.size(), piece_.size() - at_);
        std::memcpy(out.data(), piece_.data() + at_, n);
        at_ += n;
        // Counts bytes as they are handed to the connection, which is the progress watch_upload
        // goes by.
        counters_.sent += n;
        return n;
    }

private:
    BodyChannel& channel_;
    JobCounters& counters_;
    std::string piece_;
    std::size_t at_ = 0;
};

// The request's result, or the sentence that ended the wait: a stall, or a stop.
using SendResult = std::expected<Result<ServiceAnswer>, std::string>;

// Waits for the request, looking at the body's progress at every 5 s of the clock: when it has stood
// still for 90 s the upload is given up.
SendResult watch_upload(std::future<Result<ServiceAnswer>>& result, const JobCounters& counters, const Clock& clock,
                        std::atomic<bool>& abandon, const std::stop_token& stop) {
    std::uint64_t last = counters.sent.load();
    std::int64_t changed = clock.steady_ms();
    std::int64_t next_look = changed + kWatchStepMs;
    // Once the request is done its result is taken, even if a stop came in the same moment.
    while (result.wait_for(kLook) != std::future_status::ready) {
        if (stop.stop_requested()) {
            abandon = true;
            return std::unexpected("Cancelled");
        }
        const std::int64_t now = clock.steady_ms();
        if (now < next_look) continue;
        // Counted from this look and not from the one that was due, so a late wake-up isn't
        // followed by several looks in a row.
        next_look = now + kWatchStepMs;
        if (const auto sent = counters.sent.load(); sent != last) {
            last = sent;
            // The time of the look that saw new bytes, not of the bytes themselves. With this at
            // 10,000 ms, a look at 99,999 gives 89 s and waits on, while one at 100,000 gives 90 s
            // and gives up.
            changed = now;
        } else if ((now - changed) / 1000 > kStallSecs) {
            // Set before returning so the request ends; send_upload joins its thread next and
            // would otherwise wait for as long as the request lasts.
            abandon = true;
            return std::unexpected(std::string(kStalled));
        }
    }
    return result.get();
}

// Runs the request on a thread of its own with the body streamed beside it, so the job can watch it.
SendResult send_upload(ShareState& share, const UploadJob& job, const MultipartFrame& frame, std::uint64_t total,
                       JobCounters& counters, const std::stop_token& stop) {
    // Shared with both threads. BodyReader keeps plain references to the channel and the counters,
    // so the sending thread holds the channel too, and the counters must outlive that thread.
    auto channel = std::make_shared<BodyChannel>();
    auto abandon = std::make_shared<std::atomic<bool>>(false);
    auto reader = std::make_shared<BodyReader>(*channel, counters);
    auto request = httpclient::with_install_id(httpclient::get(job.site + "/api/share"), job.install_id);
    request.method = "POST";
    // `total` is announced ahead, so the body must come to exactly that many bytes.
    request.body_source = httpclient::BodySource{total, [reader](std::span<char> out) { return reader->read(out); }};
    request =
        httpclient::with_header(std::move(request), "Content-Type", "multipart/form-data; boundary=" + frame.boundary);
    // No "Expect: 100-continue": the body goes at once.
    request = httpclient::with_header(std::move(request), "Expect", "");
    auto body = NamedThread::start("share-body", [channel, frame, file = job.file, size = job.size] {
        stream_upload_body(*channel, frame, file, size);
    });
    // Returned as a failed request, the inner result, so upload_share words it like a connection
    // error and not like a stall or a cancel.
    if (!body) return Result<ServiceAnswer>(std::unexpected(body.error()));
    auto promise = std::make_shared<std::promise<Result<ServiceAnswer>>>();
    auto result = promise->get_future();
    auto sender = NamedThread::start("share-upload", [promise, request, abandon, channel, reader] {
        // The result is set first so the watcher can go on; dropping the channel then frees the
        // body thread if the service answered before taking the whole body.
        promise->set_value(ask_service(request, service_client(abandon.get())));
        channel->drop();
    });
    if (!sender) {
        // Nothing will draw from the channel now, so the body thread must be released from waiting
        // for room.
        channel->drop();
        return Result<ServiceAnswer>(std::unexpected(sender.error()));
    }
    auto outcome = watch_upload(result, counters, share.clock(), *abandon, stop);
    // The request has finished or been told to abandon by now. The channel is dropped before the
    // body thread is joined, since that thread may be waiting for room that won't come.
    sender->join();
    channel->drop();
    body->join();
    return outcome;
}

// The link's replay flag, with the log line when the service didn't keep the replay data sent to it.
bool replay_kept(const ReadCreated& created, const UploadJob& job) {
    // Nothing was sent, so there is nothing to log and the link has no replay, whatever the answer
    // says.
    if (!job.replay_data) return false;
    if (created.replay.value_or(false)) return true;
    state::write_log_line(
        created.replay_error
            ? fmt::format("The share server didn't keep {}'s replay data ({}): the link plays the video only",
                          job.file_name, *created.replay_error)
            : fmt::format("The share server didn't take {}'s replay data (it's older than 1.5.0): the link plays the "
                          "video only",
                          job.file_name));
    return false;
}

}  // namespace

std::optional<std::string> grab_thumbnail(const fs::path& ffmpeg, const fs::path& video, const fs::path& tmp_folder,
                                          const std::stop_token& stop) {
    std::error_code ec;
    fs::create_directories(tmp_folder, ec);
    // The random part keeps shares running side by side from writing to the same picture.
    const auto picture = tmp_folder / ("share-thumb-" + platform::random_hex(6) + ".jpg");
    // One second in is tried first; a clip shorter than that yields no frame there, so the very
    // start is the second try.
    for (const char* seek : {"1", "0"}) {
        platform::SpawnOptions options;
        // Takes one frame of the first video stream. The filter narrows it to at most 640 wide
        // without enlarging, and -2 keeps the shape with an even height: 1920x1080 becomes
        // 640x360, and a width of 320 stays.
        options.argv = {ffmpeg.string(),
                        "-hide_banner",
                        "-v",
                        "error",
                        "-y",
                        "-ss",
                        seek,
                        "-i",
                        video.string(),
                        "-map",
                        "0:v:0",
                        "-frames:v",
                        "1",
                        "-an",
                        "-vf",
                        "scale='min(640,iw)':-2",
                        "-q:v",
                        "5",
                        "-f",
                        "image2",
                        picture.string()};
        options.below_normal_priority = true;
        (void)run_until_stopped(options, stop);
        // Whether a picture was made is judged from the file and not from how FFmpeg ended. The
        // file is removed before the bytes are tested, so a failed try leaves none behind.
        auto bytes = fsutil::read_file(picture, kMostThumbnailBytes);
        remove_file_if_there(picture);
        if (bytes && !bytes->empty()) return std::move(*bytes);
        // A stop ends the tries, and the caller gets no thumbnail, just as when both tries fail.
        if (stop.stop_requested()) break;
    }
    return std::nullopt;
}

MultipartFrame make_multipart_frame(std::string boundary, const std::optional<std::string>& thumbnail,
                                    const std::optional<std::string>& replay_data) {
    // The body will be head, video, tail. Keeping the video out of the frame lets it be streamed,
    // while the sizes of the other two are known beforehand.
    MultipartFrame frame;
    frame.head = part_head(boundary, "video", "clip.mp4", "video/mp4");
    // The line break that closes the video's content belongs to the tail; without it the next
    // boundary would run on from the video's last bytes.
    frame.tail = std::string(kCrlf);
    if (thumbnail) {
        frame.tail += part_head(boundary, "thumb", "thumb.jpg", "image/jpeg") + *thumbnail + std::string(kCrlf);
    }
    if (replay_data) {
        frame.tail +=
            part_head(boundary, "replay", "replay.json.gz", "application/gzip") + *replay_data + std::string(kCrlf);
    }
    // The two hyphens after the boundary mark the end of the form.
    frame.tail += fmt::format("--{}--\r\n", boundary);
    // Moved last, as every part above still reads it.
    frame.boundary = std::move(boundary);
    return frame;
}

bool BodyChannel::send(std::string piece) {
    std::unique_lock hold(lock_);
    // Holds the file reader back while the queue is full; a drop also ends the wait, or the reader
    // would hang once the request is over.
    changed_.wait(hold, [&] { return dropped_ || pieces_.size() < capacity_; });
    // False tells the caller to stop producing, and the piece is discarded.
    if (dropped_) return false;
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
}

void BodyChannel::fail(Error error) {
    std::lock_guard hold(lock_);
    // Pieces already queued are still handed out before the receiver sees this error.
    error_ = std::move(error);
    changed_.notify_all();
}

void BodyChannel::close() {
    std::lock_guard hold(lock_);
    // Marks the proper end of the body. Without this, a fail or a drop, the receiver would wait on
    // an empty queue for good.
    closed_ = true;
    changed_.notify_all();
}

Result<std::optional<std::string>> BodyChannel::receive() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return !pieces_.empty() || error_ || closed_ || dropped_; });
    // Queued pieces come first whatever else is set, so a close right after the last send loses
    // nothing. After them an error wins over a drop, and a plain close gives an empty optional as
    // the end.
    if (!pieces_.empty()) {
        auto piece = std::move(pieces_.front());
        pieces_.pop_front();
        // The sender may be waiting for room. Both sides wait on this one condition, so each
        // change wakes them all to test again.
        changed_.notify_all();
        return piece;
    }
    if (error_) return std::unexpected(*error_);
    if (dropped_) return std::unexpected(Error("the upload ended"));
    return std::optional<std::string>{};
}

void BodyChannel::drop() {
    std::lock_guard hold(lock_);
    // Ends the exchange from either side and can be called again without effect, as send_upload
    // does after its sending thread has already done so.
    dropped_ = true;
    changed_.notify_all();
}

void stream_upload_body(BodyChannel& channel, const MultipartFrame& frame, const fs::path& file, std::uint64_t size) {
    if (!channel.send(frame.head)) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) return channel.fail(Error(fmt::format("Can't open {}", file.string())));
    // Counts down from the size that went into the announced total, so a file that has grown since
    // is sent up to the old size.
    std::uint64_t remaining = size;
    std::string buffer(kPieceBytes, '\0');
    while (remaining > 0) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, kPieceBytes));
        in.read(buffer.data(), want);
        const auto got = static_cast<std::size_t>(in.gcount());
        // No bytes with some still owed means a read error or a shorter file. Either way the
        // channel fails and isn't closed, because the announced length can't be met.
        if (got == 0) {
            if (in.bad()) return channel.fail(Error(fmt::format("Can't read {}", file.string())));
            return channel.fail(Error("the file got shorter while it was being shared"));
        }
        remaining -= got;
        if (!channel.send(buffer.substr(0, got))) return;
        // A short read sets the stream's end and fail flags, and with those set the next read
        // would fetch nothing. Clearing them allows another try, and a read of 0 bytes then
        // settles it.
        in.clear();
    }
    // Closed after the tail is queued, so the receiver meets the end only behind the whole form.
    if (channel.send(frame.tail)) channel.close();
}

std::optional<ReadCreated> read_created(std::string_view body, const std::string& site) {
    auto created = read_created_record(body);
    if (!created) return std::nullopt;
    const auto& link = created->link;
    // The url must be exactly the site, "/c/" and the id, the form delete_link takes apart later
    // to find where to send the request. Without a delete token the link couldn't be removed, so
    // such an answer is refused too.
    if (!is_share_id(link.id) || link.url != site + "/c/" + link.id || link.delete_token.empty()) return std::nullopt;
    return created;
}

JobOutcome upload_share(ShareState& share, const UploadJob& job, JobCounters& counters, const std::stop_token& stop) {
    const auto frame = make_multipart_frame("tickreel-" + platform::random_hex(12), job.thumbnail, job.replay_data);
    // The same three lengths stream_upload_body sends: a head of 150, a video of 1,000,000 and a
    // tail of 50 bytes give 1,000,200.
    const std::uint64_t total = frame.head.size() + job.size + frame.tail.size();
    share.jobs().set_uploading(job.id, total);
    auto sent = send_upload(share, job, frame, total, counters, stop);
    // The outer error is a finished sentence, a stall or a cancel, and is passed on as it stands.
    if (!sent) return std::unexpected(sent.error());
    // The inner error means the request itself failed. A stop is looked at first, so a cancelled
    // job isn't reported as a bad connection.
    if (!*sent) {
        if (stop.stop_requested()) return std::unexpected("Cancelled");
        // Asks the service about this size once more, as a refusal can show up as a broken
        // connection in mid-upload. Its sentence, if there is one, explains more than the
        // connection's error.
        auto again = check_with_service(share, job.site, job.install_id, job.size);
        if (!again) return std::unexpected(again.error());
        return std::unexpected(fmt::format("The upload failed ({}). Check the internet connection and try again.",
                                           error_text(sent->error())));
    }
    const auto& answer = **sent;
    if (answer.status < 200 || answer.status > 299) {
        return std::unexpected(word_service_refusal(answer.status, answer.body, job.max_bytes));
    }
    auto created = read_created(answer.body, job.site);
    if (!created) return std::unexpected(std::string(kNotUnderstood));
    // The answer fills the first five members; file, replay and created are set here from the job
    // and the clock.
    Link link = created->link;
    link.file = job.file_name;
    link.replay = replay_kept(*created, job);
    link.created = share.clock().wall_ms();
    // The video is already online, so failing to store the link is logged and the link is still
    // returned. The creation time also serves as "now" for dropping expired links.
    if (auto kept = share.links().add_link(link, link.created); !kept) {
        state::write_log_line(
            fmt::format("Couldn't keep the share link in {}: {}", "shares.json", error_text(kept.error())));
    }
    return link;
}

}  // namespace tickreel::share
