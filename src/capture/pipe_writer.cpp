/*
 * Feeds a source's samples to FFmpeg at the pace of the sound clock, and ends a run's sources. The
 * writer thread opens the FIFO, sends a lead of silence, fixes the anchor, then in each step
 * writes the window that has fallen due, taken from the shared queue under its lock. The next
 * frame's position is anchor_ + written_, so moving the anchor shifts everything still to come.
 * The thread ends on a stop, a failed write or too great a lag.
 */
#include "capture/pipe_writer.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/write_all.h"
#include "capture/sound_clock.h"
#include "platform/fifo.h"
#include "state/core/log.h"

namespace tickreel::audio {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kLeadFrames = 1'024;
// A frame is written only once its position is this far in the past, which gives captured samples
// that long to reach the queue.
constexpr std::int64_t kPlayoutDelay = 4'800;          // 100 ms
constexpr std::int64_t kPictureWait = 5 * kSoundRate;  // 5 s
// Bounds one write: a lag of 25 s goes out as 10, 10 and 5 s in successive steps.
constexpr std::int64_t kLargestWrite = 480'000;        // 10 s
constexpr std::int64_t kGiveUpLag = 1'440'000;         // 30 s
constexpr int kPipeBytes = 262'144;
constexpr auto kStep = 10ms;
constexpr auto kStopWait = 1s;

class RealWriterClock final : public WriterClock {
public:
    std::int64_t now() override { return clock_now(); }
    void sleep_step() override { pause_for(kStep); }
};

std::int64_t ms_of(std::int64_t frames) { return frames * 1000 / kSoundRate; }

class Writer {
public:
    Writer(WriterArgs args, int fd) : a_(std::move(args)), fd_(fd), audio_(*a_.audio), clock_(*a_.clock) {}

    void run() {
        // The lead goes out before the anchor is known but counts in written_: it stands for the
        // first 1 024 frames from the anchor, which are therefore silence whatever was captured. A
        // frame is two floats.
        out_.assign(kLeadFrames * 2, 0.0f);
        if (!write_samples(fd_, out_, bytes_)) return;
        written_ = kLeadFrames;
        if (!wait_for_anchor()) return;
        while (cycle()) {
            if (audio_.stop) return;
            clock_.sleep_step();
            if (!anchored_to_picture_) take_late_picture();
        }
    }

private:
    std::string name() const { return std::string(source_name(audio_.source)); }

    bool wait_for_anchor() {
        const std::int64_t start = clock_.now();
        while (!audio_.stop) {
            if (const std::int64_t picture = a_.first_picture->load(); picture != 0) {
                anchor_ = picture;
                anchored_to_picture_ = true;
                return true;
            }
            const std::int64_t now = clock_.now();
            if (now - start > kPictureWait) {
                state::write_log_line(fmt::format(
                    "Audio ({}): no word of the video's first frame, placing the samples by the clock", name()));
                // Chosen so that nothing is overdue yet: at now = 300 000 the anchor is 294 176,
                // the next position 295 200, and the lag exactly 0.
                anchor_ = now - kPlayoutDelay - written_;
                return true;
            }
            clock_.sleep_step();
        }
        return false;
    }

    // Acts once, on the first picture reported after the clock was used. An anchor can only move
    // forward, since samples already sent can't be taken back. If it moves by 4 800 frames, the
    // lag turns negative, nothing is written for about 100 ms, and compose drops the queued frames
    // that were skipped.
    void take_late_picture() {
        const std::int64_t picture = a_.first_picture->load();
        if (picture == 0) return;
        anchored_to_picture_ = true;
        if (picture < anchor_) {
            state::write_log_line(fmt::format("Audio ({}) is {} ms early: the video's first frame was reported late",
                                              name(), ms_of(anchor_ - picture)));
        } else {
            anchor_ = picture;
        }
    }

    // One write of what is due; false when the writer ends.
    bool cycle() {
        const std::int64_t pos = anchor_ + written_;
        const std::int64_t lag = clock_.now() - pos - kPlayoutDelay;
        if (lag > kGiveUpLag) {
            state::write_log_line(
                fmt::format("Audio ({}) fell {} s behind (the PC slept, or FFmpeg stopped reading): starting again",
                            name(), lag / kSoundRate));
            // The recorder looks at this flag on its passes and stops the run, so that a new one
            // gets a fresh anchor.
            audio_.fell_behind = true;
            return false;
        }
        if (lag < 1) return true;
        const std::int64_t n = std::min(lag, kLargestWrite);
        compose(pos, n);
        if (!write_samples(fd_, out_, bytes_)) return false;  // FFmpeg closed its end
        written_ += n;
        return true;
    }

    // The window [pos, pos + n) from the queue, silence where it holds nothing.
    void compose(std::int64_t pos, std::int64_t n) {
        out_.clear();
        std::lock_guard lock(audio_.queue_lock);
        auto& q = audio_.queue;
        // The queue covers [qend - frames, qend). With no end set yet, it is taken to end at pos.
        const std::int64_t qend = q.end.value_or(pos);
        std::int64_t frames = static_cast<std::int64_t>(q.samples.size() / 2);
        // Frames before pos are too late to send. With pos 1 000 and 600 frames ending at 1 500,
        // the queue starts at 900 and 100 frames are dropped.
        const std::int64_t stale = std::clamp<std::int64_t>(frames - qend + pos, 0, frames);
        q.samples.erase(q.samples.begin(), q.samples.begin() + stale * 2);
        frames -= stale;
        // Where the queue starts inside the window, silence fills the way there: 300 frames ending
        // at 1 500 start at 1 200, so for pos 1 000 and n 480 that is 200 frames of silence, then
        // 280 from the queue, leaving 20.
        const std::int64_t first = std::clamp(qend - frames, pos, pos + n);
        out_.insert(out_.end(), static_cast<std::size_t>((first - pos) * 2), 0.0f);
        const std::int64_t take = std::clamp<std::int64_t>(pos + n - first, 0, frames);
        out_.insert(out_.end(), q.samples.begin(), q.samples.begin() + take * 2);
        q.samples.erase(q.samples.begin(), q.samples.begin() + take * 2);
        out_.resize(static_cast<std::size_t>(n * 2), 0.0f);
        // The end never lies before the window just composed, even when the queue ran dry.
        q.end = std::max(qend, pos + n);
    }

    // Must stay the first member: audio_ and clock_ are initialised from it, and its shared
    // pointer keeps the AudioPipe alive.
    WriterArgs a_;
    int fd_;
    AudioPipe& audio_;
    WriterClock& clock_;
    std::int64_t anchor_ = 0;
    std::int64_t written_ = 0;
    bool anchored_to_picture_ = false;
    std::vector<float> out_;
    std::vector<char> bytes_;
};

}  // namespace

WriterClock& real_writer_clock() {
    static RealWriterClock clock;
    return clock;
}

Result<void> write_samples(int fd, std::span<const float> samples, std::vector<char>& bytes) {
    static_assert(std::endian::native == std::endian::little, "the pipes carry little-endian floats");
    bytes.resize(samples.size_bytes());
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    if (const int err = write_all(fd, std::string_view(bytes.data(), bytes.size()))) return fail(std::strerror(err));
    return {};
}

void pipe_writer_thread(WriterArgs args) {
    auto fd = platform::open_fifo_writer(args.pipe, args.audio->stop, kStep, kPipeBytes);
    // Set even when the open failed, so it tells that the attempt is over, not that it worked.
    args.audio->connected = true;
    if (!fd || args.audio->stop) return;
    // The descriptor stays owned by `fd` and closes only after the writer has returned.
    const int raw = fd->get();
    Writer(std::move(args), raw).run();
}

fs::path pipe_path(const fs::path& dir, const std::string& run, SoundSource source) {
    return dir / fmt::format("{}{}-{}", kPipePrefix, run, source_name(source));
}

void close_pipe(SoundPipeEntry& entry) {
    if (entry.audio) entry.audio->stop = true;
    std::error_code ec;
    if (!entry.pipe.empty()) fs::remove(entry.pipe, ec);
}

namespace {

void collect(NamedThread& thread, const Deadline& deadline) {
    if (!thread.join_within(deadline.left())) let_go(std::move(thread));
}

}  // namespace

void stop_sources(std::vector<SoundPipeEntry>& entries, const Clock& clock) {
    // All sources are told to stop before any is waited for, so they wind down side by side. The
    // deadline is shared: if the first thread takes 0.7 s, 0.3 s is left for the rest.
    for (auto& e : entries) close_pipe(e);
    const auto deadline = clock.deadline_in(kStopWait);
    for (auto& e : entries) {
        collect(e.capture, deadline);
        collect(e.writer, deadline);
    }
}

// What a run left running is waited for as threads end: in real time.
RunSound::~RunSound() { stop_sources(pipes, SystemClock::instance()); }

}  // namespace tickreel::audio
