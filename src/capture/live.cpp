/*
 * Keeps at most one FFmpeg running to suit whoever is watching. A thread repeats LiveThread::pass,
 * which weighs the hub's client summary against the source's target and then starts, keeps or
 * stops the process. A frame reader turns the process's output into statuses and pictures on the
 * hub's Broadcast, where each receiver keeps its own sequence number, and an error reader saves
 * the last error line for the log. A connection must call add_client before ensure_running: the
 * other way round, the thread could end between the two calls and leave that client without one.
 */
#include "capture/live.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "capture/command.h"
#include "capture/live_cut.h"
#include "state/core/log.h"

namespace tickreel::live {

namespace {

using namespace std::chrono_literals;

constexpr auto kPassPause = 200ms;
constexpr auto kIdleEnd = 1500ms;
constexpr auto kResizeSettle = 1s;
constexpr auto kRestartAfterPictures = 1s;
constexpr std::uint32_t kMinWidth = 320;

// What a capture of the window reads: its client size and the part of it on the screen.
struct WindowShape {
    std::pair<std::int32_t, std::int32_t> size;
    std::optional<x11::Rect> on_screen;
    bool operator==(const WindowShape&) const = default;
};

// One running FFmpeg with its two readers.
struct LiveProcess {
    platform::Child child;
    std::uint64_t window = 0;
    LiveCodec codec = LiveCodec::mjpeg;
    // The shape this FFmpeg was started for; restart_checks compares the window's present shape
    // with it.
    WindowShape shape;
    std::int64_t started_ms = 0;  // steady clock
    // Counted by the frame reader and read once the process has exited: zero means it never gave a
    // picture, which notice_exit treats as a failed start.
    std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<ErrorLine> error_line = std::make_shared<ErrorLine>();
    NamedThread frame_reader;
    NamedThread error_reader;
};

// Seconds convert to milliseconds without loss on the way in, so in_ms(1s) is 1000.
std::int64_t in_ms(std::chrono::milliseconds time) { return time.count(); }

// Size, codec, config and error stay empty, so publishing this also withdraws what an earlier
// status said of them.
LiveStatus plain_status(std::string state, std::uint64_t capture) {
    LiveStatus status;
    status.state = std::move(state);
    status.capture = capture;
    return status;
}

class LiveThread {
public:
    LiveThread(LiveSource& source, std::shared_ptr<LiveHub> hub, const Clock& clock)
        : source_(source), hub_(*hub), shared_hub_(std::move(hub)), clock_(clock) {}

    // One pass; false when the thread is to end.
    bool pass() {
        if (source_.quitting()) {
            stop_capture();
            hub_.end_if_unwatched();
            return false;
        }
        auto clients = hub_.summary();
        if (clients.count == 0) return idle_pass();
        idle_since_.reset();
        notice_exit();
        // Read again because notice_exit may just have marked H.264 as failed; the codec chosen
        // below is then JPEG in this same pass.
        clients = hub_.summary();
        auto target = source_.target();
        if (auto* reason = std::get_if<std::string>(&target)) {
            // With no window to capture, the failure count and the waiting time go too, so a
            // capture can start at once when the window is back.
            stop_capture();
            failures_ = 0;
            not_before_.reset();
            hub_.publish_status(plain_status(*reason, hub_.captures()));
            return true;
        }
        const auto& found = std::get<LiveTarget>(target);
        // Standby clients alone never start a capture, but one already running is kept for them
        // and still stopped when its window changes.
        if (!clients.any_active) {
            if (!process_) {
                hub_.publish_status(plain_status("starting", hub_.captures()));
            } else {
                restart_checks(found);
            }
            return true;
        }
        // One process serves everybody, so a single active client without H.264 moves all of them
        // to JPEG.
        const auto codec = clients.h264_wanted && found.nvenc ? LiveCodec::h264 : LiveCodec::mjpeg;
        if (process_) {
            if (process_->codec != codec) {
                stop_capture();
            } else {
                restart_checks(found);
            }
            // Null here when a branch above stopped the capture; its replacement then starts in
            // this pass, unless a waiting time is still running.
            if (process_) return true;
        }
        if (not_before_ && now_ms() < *not_before_) return true;
        start_capture(found, codec, clients.wanted_width);
        return true;
    }

    void stop_capture() {
        if (!process_) return;
        auto process = std::move(process_);
        // The readers return only when their pipes end, so the process has to be killed before the
        // joins or they would wait on a running FFmpeg.
        process->child.kill_and_wait();
        process->frame_reader.join();
        process->error_reader.join();
        state::write_log_line(fmt::format("Live view: stopped after {:.0f} s", seconds_since(process->started_ms)));
        resize_seen_.reset();
    }

private:
    std::int64_t now_ms() const { return clock_.steady_ms(); }
    double seconds_since(std::int64_t start_ms) const { return static_cast<double>(now_ms() - start_ms) / 1000; }

    // The capture runs on through the grace time, so a client that comes back within 1.5 s finds
    // it still going.
    bool idle_pass() {
        if (!idle_since_) idle_since_ = now_ms();
        if (now_ms() - *idle_since_ < in_ms(kIdleEnd)) return true;
        stop_capture();
        // A client may have been added since the summary was taken; the hub then refuses to end,
        // and the thread carries on with its next pass.
        return !hub_.end_if_unwatched();
    }

    // Sorts an exit into three cases: pictures had come (retry after 1 s, failures forgotten),
    // H.264 gave none (fall back to JPEG without a wait), or JPEG gave none (count a failure and
    // back off).
    void notice_exit() {
        if (!process_) return;
        auto status = process_->child.try_wait();
        if (!status) return;
        auto process = std::move(process_);
        // The error reader stores its line only at the end of its pipe, so the text is complete
        // only after this join.
        process->frame_reader.join();
        process->error_reader.join();
        std::string line;
        {
            std::lock_guard guard(process->error_line->lock);
            line = process->error_line->text;
        }
        state::write_log_line(fmt::format("Live view: FFmpeg exited ({}) after {:.1f} s: {}", status->text(),
                                          seconds_since(process->started_ms), line));
        if (process->frames->load() > 0) {
            failures_ = 0;
            not_before_ = now_ms() + in_ms(kRestartAfterPictures);
        } else if (process->codec == LiveCodec::h264) {
            // Asked afresh: if the window has gone meanwhile, the exit says nothing about H.264,
            // and it stays allowed.
            if (std::holds_alternative<LiveTarget>(source_.target())) {
                state::write_log_line("Live view: H.264 didn't start; sending JPEGs instead");
                hub_.set_h264_failed();
            }
        } else {
            note_failure(line.empty() ? fmt::format("FFmpeg stopped ({})", status->text())
                                      : recorder::plain_log_line(line));
        }
    }

    void note_failure(std::string message) {
        ++failures_;
        static constexpr std::chrono::seconds kBackOff[] = {1s, 2s, 5s, 10s};
        // The wait grows with failures in a row: 1, 2, 5 and then 10 s. A fifth failure gives
        // min(5, 4) - 1 = 3, the last entry again.
        not_before_ = now_ms() + in_ms(kBackOff[std::min<std::size_t>(failures_, 4) - 1]);
        // The first two failures are retried without telling the clients; the third is the first
        // to show as "failed".
        if (failures_ > 2) {
            auto status = plain_status("failed", hub_.captures());
            status.error = std::move(message);
            hub_.publish_status(std::move(status));
        }
    }

    // Only ever stops the capture; starting the next one is left to pass. A different window stops
    // it at once, a different shape only after it has held still for a second, so dragging a
    // window's edge doesn't restart FFmpeg at every step.
    void restart_checks(const LiveTarget& found) {
        if (found.window != process_->window) {
            stop_capture();
            return;
        }
        const WindowShape shape{{found.client_width, found.client_height}, found.on_screen};
        if (shape == process_->shape) {
            resize_seen_.reset();
        } else if (resize_seen_ && resize_seen_->first == shape) {
            if (now_ms() - resize_seen_->second >= in_ms(kResizeSettle)) stop_capture();
        } else {
            // Another shape than the one being timed starts the second over.
            resize_seen_ = {shape, now_ms()};
        }
    }

    void start_capture(const LiveTarget& found, LiveCodec codec, std::uint32_t wanted_width) {
        const bool mjpeg = codec == LiveCodec::mjpeg;
        const auto [width, height] = output_size(wanted_width, found.client_width, found.client_height, mjpeg);
        // Every attempt takes a new capture number, even one that fails, so statuses and frames
        // can be told apart by the process they belong to.
        LiveStatus start = plain_status("starting", hub_.next_capture());
        start.size = {width, height};
        start.codec = codec;
        hub_.publish_status(start);
        auto child = source_.spawn(found, width, height, mjpeg);
        if (!child) {
            note_failure(fmt::format("Can't start FFmpeg: {}", error_text(child.error())));
            return;
        }
        auto process = std::make_unique<LiveProcess>();
        process->child = std::move(*child);
        process->window = found.window;
        process->codec = codec;
        process->shape = {{found.client_width, found.client_height}, found.on_screen};
        process->started_ms = now_ms();
        // The readers copy the codec and the shared counters from `process`, so those fields have
        // to be set before this call.
        if (!start_readers(*process, start)) {
            process->child.kill_and_wait();
            note_failure("Can't start FFmpeg: no thread to read it");
            return;
        }
        state::write_log_line(fmt::format("Live view: capturing {}x{} as {}", width, height, codec_text(codec)));
        process_ = std::move(process);
    }

    bool start_readers(LiveProcess& process, const LiveStatus& start) {
        FrameContext context{shared_hub_, start.capture, process.codec, start, process.frames};
        // Thread bodies must be copyable, so the pipes travel in shared cells.
        auto out = std::make_shared<platform::UniqueFd>(std::move(process.child.out));
        auto err = std::make_shared<platform::UniqueFd>(std::move(process.child.err));
        auto frames = NamedThread::start("live frames", [context, out] { read_frames(out->get(), context); });
        auto errors =
            NamedThread::start("live errors", [line = process.error_line, err] { read_errors(err->get(), *line); });
        if (!frames || !errors) return false;
        process.frame_reader = std::move(*frames);
        process.error_reader = std::move(*errors);
        return true;
    }

    LiveSource& source_;
    // Declared ahead of shared_hub_ because members initialise in this order: `*hub` must be read
    // before the constructor moves `hub` away.
    LiveHub& hub_;
    std::shared_ptr<LiveHub> shared_hub_;
    const Clock& clock_;
    std::unique_ptr<LiveProcess> process_;
    std::uint32_t failures_ = 0;
    // Steady clock milliseconds.
    std::optional<std::int64_t> not_before_;
    // A new shape of the window and since when it has stayed so.
    std::optional<std::pair<WindowShape, std::int64_t>> resize_seen_;
    std::optional<std::int64_t> idle_since_;
};

}  // namespace

std::string_view codec_text(LiveCodec codec) { return codec == LiveCodec::h264 ? "h264" : "mjpeg"; }

std::uint64_t Broadcast::subscribe_point() const {
    std::lock_guard guard(lock_);
    // Numbers run on across dropped messages: after 20 sends, first_ is 4, 16 are held, and a new
    // receiver starts at 20.
    return first_ + held_.size();
}

void Broadcast::send(LiveMsg message) {
    {
        std::lock_guard guard(lock_);
        held_.push_back(std::move(message));
        if (held_.size() > kRoom) {
            held_.pop_front();
            ++first_;
        }
    }
    // Wakes every receiver, since each has its own position and may be waiting for this same
    // message.
    arrived_.notify_all();
}

Broadcast::Received Broadcast::receive(std::uint64_t& next, const Deadline& deadline) {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, deadline.left(), [&] { return closed_ || next < first_ + held_.size(); });
    // Closing wins over messages still held; a receiver that is behind doesn't get them any more.
    if (closed_) return {Received::Kind::closed, {}};
    // With `next` at 2 and first_ at 4, the caller is told it lagged and `next` becomes 4; the
    // following call delivers message 4.
    if (next < first_) {
        next = first_;
        return {Received::Kind::lagged, {}};
    }
    if (next >= first_ + held_.size()) return {Received::Kind::timed_out, {}};
    return {Received::Kind::message, held_[next++ - first_]};
}

void Broadcast::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    arrived_.notify_all();
}

// Starts with a default status so that status_ is never null; publish_status dereferences it
// unchecked.
LiveHub::LiveHub(const Clock& clock) : clock_(clock), status_(std::make_shared<const LiveStatus>()) {}

Subscription LiveHub::add_client(ClientPrefs prefs) {
    std::lock_guard guard(lock_);
    const auto id = next_client_++;
    clients_[id] = prefs;
    return {id, channel_.subscribe_point(), status_};
}

void LiveHub::remove_client(std::uint64_t id) {
    std::lock_guard guard(lock_);
    clients_.erase(id);
}

ClientSummary LiveHub::summary() const {
    std::lock_guard guard(lock_);
    // Starts from "not failed" and is narrowed by each active client. With none active it would
    // stay true, hence the last step below.
    ClientSummary summary{.h264_wanted = !h264_failed_, .count = clients_.size()};
    for (const auto& [id, prefs] : clients_) {
        if (!prefs.active) continue;
        summary.any_active = true;
        summary.wanted_width = std::max(summary.wanted_width, prefs.width);
        summary.h264_wanted = summary.h264_wanted && prefs.h264;
    }
    summary.h264_wanted = summary.h264_wanted && summary.any_active;
    return summary;
}

StatusRef LiveHub::current_status() const {
    std::lock_guard guard(lock_);
    return status_;
}

// Sends while holding the hub's lock, so for add_client a status is either the one it returns or a
// message from its starting number on, never neither. Passes publish the same status over and
// over; dropping equal ones keeps them from pushing pictures out of the channel.
void LiveHub::publish_status(LiveStatus status) {
    std::lock_guard guard(lock_);
    if (*status_ == status) return;
    status_ = std::make_shared<const LiveStatus>(std::move(status));
    channel_.send(status_);
}

// The check for clients and the clearing of running_ share one lock: a client added afterwards
// finds claim_running free and gets a new thread.
bool LiveHub::end_if_unwatched() {
    std::lock_guard guard(lock_);
    if (!clients_.empty()) return false;
    running_ = false;
    h264_failed_ = false;
    status_ = std::make_shared<const LiveStatus>();
    return true;
}

bool LiveHub::claim_running() {
    std::lock_guard guard(lock_);
    return !std::exchange(running_, true);
}

void LiveHub::set_not_running() {
    std::lock_guard guard(lock_);
    running_ = false;
}

void LiveHub::set_h264_failed() {
    std::lock_guard guard(lock_);
    h264_failed_ = true;
}

// The width is settled first and the height follows from it: 1366x768 at 1280 in H.264 gives 1280
// * 768 / 1366 = 719, made even as 718.
std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t wanted_width, std::int32_t client_width,
                                                    std::int32_t client_height, bool mjpeg) {
    const std::uint64_t cap = mjpeg ? 960 : 1280;
    // Zero and negative sizes become 2, which keeps the divisions below defined and the result at
    // least 2x2.
    const std::uint64_t ww = client_width < 3 ? 2 : client_width;
    const std::uint64_t wh = client_height < 3 ? 2 : client_height;
    std::uint64_t w = wanted_width < kMinWidth ? kMinWidth : std::min<std::uint64_t>(wanted_width, cap);
    w = std::min(w, ww);
    std::uint64_t h = w * wh / ww;
    // For tall windows the height sets the scale instead: 1080x1920 in H.264 first gives
    // 1080x1920, then w = 1280 * 1080 / 1920 = 720 and h = 1280.
    if (h > cap) {
        w = cap * ww / wh;
        h = wh * w / ww;
    }
    const auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::max<std::uint64_t>(v & ~1ull, 2)); };
    return {even(w), even(h)};
}

void run_thread(LiveSource& source, std::shared_ptr<LiveHub> hub, const Clock& clock, std::stop_token stop) {
    LiveThread thread(source, hub, clock);
    while (!stop.stop_requested() && thread.pass()) {
        // Sleeps in two halves of 100 ms, so a stop request is seen without waiting out the whole
        // pause.
        for (auto slept = 0ms; slept < kPassPause && !stop.stop_requested(); slept += kPassPause / 2) {
            pause_for(kPassPause / 2);
        }
    }
    // When pass ended the loop by itself, it has already stopped the capture; a requested stop has
    // to do that here.
    if (stop.stop_requested()) {
        thread.stop_capture();
        hub->set_not_running();
    }
}

LiveView::LiveView(std::unique_ptr<LiveSource> source, const Clock& clock)
    : hub_(std::make_shared<LiveHub>(clock)), source_(std::move(source)), clock_(clock) {}

LiveView::~LiveView() { stop(); }

void LiveView::ensure_running() {
    // Claiming comes first, so of several connections calling at once only one starts a thread. A
    // failed start gives the claim back, and a later call can try again.
    if (!hub_->claim_running()) return;
    std::lock_guard guard(thread_lock_);
    auto started =
        NamedThread::start("live view", [this](std::stop_token stop) { run_thread(*source_, hub_, clock_, stop); });
    if (!started) {
        state::write_log_line(fmt::format("Live view: can't start its thread: {}", error_text(started.error())));
        hub_->set_not_running();
        return;
    }
    thread_ = std::move(*started);
}

void LiveView::stop() {
    {
        std::lock_guard guard(thread_lock_);
        thread_.request_stop();
        // The thread uses this object's source and hub, so it must be finished before the
        // destructor goes on. The check lets stop be called a second time.
        if (thread_.joinable()) thread_.join();
    }
    hub_->channel().close();
}

}  // namespace tickreel::live
