/*
 * Runs one FFmpeg pass as a child process and turns the way it ended into an FfmpegOutcome. Two
 * threads drain the child's pipes: one sends output times through ProgressChannel to the loop in
 * run_ffmpeg, the other fills an error summary. The loop looks in turn at the cancel flag, the
 * free space, the child's exit and the next output time. On each way out the child has ended
 * before the readers are joined, because they read until the pipes close.
 */
#include "export/runner.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/named_thread.h"
#include "base/sat.h"
#include "base/text.h"
#include "capture/ffmpeg_output.h"
#include "platform/spawn.h"
#include "state/folders/folders.h"

namespace tickreel::export_ {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kAlmostFull = 256ull << 20;
constexpr auto kWatchEvery = 10s;
constexpr std::size_t kFailureChars = 300;

// Output times from the progress reader to the runner's loop.
class ProgressChannel {
public:
    void send(double secs) {
        {
            std::lock_guard hold(lock_);
            values_.push_back(secs);
        }
        // Notified after the lock is released, so the woken thread doesn't at once wait for it
        // again.
        ready_.notify_one();
    }
    void close() {
        {
            std::lock_guard hold(lock_);
            closed_ = true;
        }
        ready_.notify_one();
    }
    // A value, or none after `limit` or once closed and empty (`closed` tells which).
    std::optional<double> receive(std::chrono::milliseconds limit, bool& closed) {
        std::unique_lock hold(lock_);
        ready_.wait_for(hold, limit, [&] { return !values_.empty() || closed_; });
        // Reported as closed once the queue is empty too, so times sent before close are still
        // handed out.
        closed = closed_ && values_.empty();
        if (values_.empty()) return std::nullopt;
        const double value = values_.front();
        values_.pop_front();
        return value;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<double> values_;
    bool closed_ = false;
};

std::optional<double> parse_float(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number; FFmpeg's "N/A" gives none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Steps over whole characters, so the cut can't split a UTF-8 sequence as a cut by bytes could.
std::string cut_to_chars(std::string text, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < chars && i < text.size(); ++n) text::next_scalar(text, i);
    text.resize(i);
    return text;
}

std::string stopped_text(const platform::ExitStatus& status) {
    if (!status.exited) return fmt::format("FFmpeg stopped ({})", status.text());
    // Windows status codes come out negative as a signed int and are known by their hex form:
    // -1073741819 is shown as 0xc0000005.
    if (status.code < 0) return fmt::format("FFmpeg stopped (exit code: 0x{:x})", static_cast<unsigned>(status.code));
    return fmt::format("FFmpeg stopped (exit code: {})", status.code);
}

std::string spawn_failure(const Error& error) {
    return fmt::format("Can't start FFmpeg: {}", error.causes.empty() ? error.message : error.causes.front());
}

// The pass's two readers; joined when the runner ends, whatever way it ends.
struct Readers {
    // Declared before the threads and so destroyed after them. The progress thread keeps `this`,
    // so a started Readers must not be moved.
    ProgressChannel progress;
    // Written by the error thread without a lock, so it may be read only after that thread is
    // joined, as finish does.
    std::shared_ptr<ffmpeg_output::ErrorSummary> errors = std::make_shared<ffmpeg_output::ErrorSummary>();
    NamedThread progress_thread;
    NamedThread error_thread;

    void start(platform::Child& child) {
        // Both pipe ends leave the child here, so start works once per child.
        auto out = std::make_shared<platform::UniqueFd>(std::move(child.out));
        auto err = std::make_shared<platform::UniqueFd>(std::move(child.err));
        auto progress_started = NamedThread::start("export progress", [this, out] {
            read_progress(std::move(*out), [this](double secs) { progress.send(secs); });
            progress.close();
        });
        // A reader that didn't start will send nothing. Closing the channel tells the loop so, and
        // the pass then goes on without progress, its max_out staying 0.
        if (progress_started)
            progress_thread = std::move(*progress_started);
        else
            progress.close();
        auto errors_started = NamedThread::start(
            "export errors", [summary = errors, err] { *summary = ffmpeg_output::read_errors(err->release()); });
        if (errors_started) error_thread = std::move(*errors_started);
    }
    // May be called twice: run_ffmpeg joins before it drains the channel, and `ended` calls it
    // again for the summary.
    ffmpeg_output::ErrorSummary finish() {
        if (progress_thread.joinable()) progress_thread.join();
        if (error_thread.joinable()) error_thread.join();
        return *errors;
    }
};

// Keeps references to the parts and the plan, so both must outlive it. `start` and `span` are this
// pass's share of the whole export as fractions of 1.
class PassWatch {
public:
    PassWatch(const RunnerParts& parts, const ExportPlan& plan, double start, double span)
        : parts_(parts), plan_(plan), start_(start), span_(span) {}

    // Renews the buffer's hold and looks at the free space every 10 s; the failure when the drive is
    // almost full.
    std::optional<std::string> watch_space() {
        const auto now = parts_.clock->steady_ms();
        if (now < next_watch_ms_) return std::nullopt;
        next_watch_ms_ = now + std::chrono::milliseconds(kWatchEvery).count();
        if (parts_.index) {
            parts_.index->with([](buffer::BufferIndex& index) { index.hold_for(); });
        }
        const auto free = folders::free_bytes(plan_.working_folder);
        // Unknown free space lets the pass go on, as it does in check_export_space.
        if (free && *free < kAlmostFull)
            return fmt::format("The drive with {} is almost full, so the export was stopped",
                               plan_.working_folder.parent_path().string());
        return std::nullopt;
    }

    void take(double secs) {
        // Kept in seconds and unclamped, since `ended` compares it with the expected length.
        max_out = std::max(max_out, secs);
        const double f = plan_.duration > 0 ? std::clamp(secs / plan_.duration, 0.0, 1.0) : 0.0;
        // Rounded to tenths of a percent and held at 99.9, so a running pass can't show 100. With
        // start 0.5, span 0.5 and a 20 s plan, 5 s of output give 0.625 and so 62.5 percent.
        const double p = std::min(std::round((f * span_ + start_) * 1000), 999.0);
        if (parts_.exports) parts_.exports->raise_percent(plan_.id, p / 10);
    }

    double max_out = 0;

private:
    const RunnerParts& parts_;
    const ExportPlan& plan_;
    double start_;
    double span_;
    std::int64_t next_watch_ms_ = std::numeric_limits<std::int64_t>::min();  // the first look is at once
};

FfmpegOutcome ended(const platform::ExitStatus& status, Readers& readers, double max_out, bool check_length,
                    double expected_secs) {
    const auto errors = readers.finish();
    if (status.success()) {
        // Exit code 0 isn't proof of a full export, since FFmpeg can skip a footage file it can't
        // open and still succeed. With 20 s expected, a last output time of 19.4 fails and 19.6
        // passes.
        if (errors.footage_missing || (check_length && max_out < expected_secs - 0.5))
            return FfmpegOutcome::failed("Part of the footage was deleted while it was being exported");
        return FfmpegOutcome::done();
    }
    std::string text = cut_to_chars(errors.first_message.value_or(stopped_text(status)), kFailureChars);
    // failed_early means that no output time above 0 had arrived, which lets the caller tell a
    // pass that never got going from one that broke midway.
    return max_out > 0 ? FfmpegOutcome::failed(std::move(text)) : FfmpegOutcome::failed_early(std::move(text));
}

}  // namespace

FfmpegOutcome run_ffmpeg(const RunnerParts& parts, const ExportPlan& plan, std::vector<std::string> args, double start,
                         double span, const std::atomic<bool>& cancel, bool check_length, double expected_secs) {
    if (cancel.load()) return FfmpegOutcome::cancelled();
    platform::SpawnOptions options;
    options.argv = std::move(args);
    // build_ffmpeg_args leaves the program out, so it is put in front here.
    options.argv.insert(options.argv.begin(), parts.ffmpeg.string());
    // The filter graph names the overlay script by its bare file name, which FFmpeg looks up in
    // this folder.
    options.cwd = parts.tmp_dir;
    options.below_normal_priority = true;
    // Both pipes need a reader for as long as FFmpeg runs; a full one would block it.
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    if (!child) return FfmpegOutcome::failed(spawn_failure(child.error()));
    Readers readers;
    readers.start(*child);
    PassWatch watch(parts, plan, start, span);
    while (!cancel.load()) {
        if (auto full = watch.watch_space()) {
            // Killing must come first: finish waits for the pipes to end, which a running FFmpeg
            // keeps open.
            child->kill_and_wait();
            readers.finish();
            return FfmpegOutcome::failed(std::move(*full));
        }
        if (auto status = child->try_wait()) {
            // The last output times may still wait in the channel once FFmpeg has ended.
            readers.finish();
            if (status->unknown()) return FfmpegOutcome::failed(status->text());
            // A limit of 0 takes what is queued without waiting. Skipping this could leave max_out
            // short and make a complete export look cut off.
            bool drained = false;
            while (auto secs = readers.progress.receive(0ms, drained)) watch.take(*secs);
            return ended(*status, readers, watch.max_out, check_length, expected_secs);
        }
        // The wait of up to 100 ms paces the loop. A closed channel answers at once, so the short
        // pause takes its place and keeps the loop from spinning until FFmpeg exits.
        bool closed = false;
        if (auto secs = readers.progress.receive(100ms, closed))
            watch.take(*secs);
        else if (closed)
            pause_for(20ms);
    }
    child->kill_and_wait();
    readers.finish();
    return FfmpegOutcome::cancelled();
}

void read_progress(platform::UniqueFd out, const std::function<void(double secs)>& send) {
    // The reader borrows the descriptor; `out` owns it until the function returns.
    ffmpeg_output::LineReader reader(out.get());
    while (auto line = reader.next()) {
        if (!text::valid_utf8(*line)) continue;
        const std::string_view trimmed = text::trim(*line);
        const auto equals = trimmed.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed.substr(0, equals);
        // Both keys carry microseconds in FFmpeg's output, "out_time_ms" included, so they share
        // one divisor: 2500000 gives 2.5 s. Times below 0, which can come at the start, are sent
        // as 0.
        if (key != "out_time_us" && key != "out_time_ms") continue;
        if (auto value = parse_float(trimmed.substr(equals + 1))) send(std::max(*value / 1'000'000, 0.0));
    }
}

}  // namespace tickreel::export_
