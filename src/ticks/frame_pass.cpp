/*
 * Runs FFmpeg once over a list of segments, hands each decoded picture to a callback and returns
 * the times FFmpeg logged. Pixels arrive on standard output and are read on the calling thread,
 * while a second thread reads the log from standard error, so that neither pipe fills up and
 * blocks the child. Pictures come raw in a known size or as PGM with the size in a header. The
 * child has to end before the log thread is joined, and the log may be used only after that join.
 */
#include "ticks/frame_pass.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/system_text.h"
#include "base/text.h"
#include "buffer/segment_inputs.h"
#include "capture/ffmpeg_output.h"
#include "platform/poller.h"
#include "platform/spawn.h"

namespace tickreel::ticks {

namespace {

// 60 s for the 20 s of footage the route asks for at most, and as much more for a pass reading ahead.
constexpr auto kPassLimit = std::chrono::milliseconds(60'000);
constexpr double kLimitPerFootageSec = 3.0;
constexpr std::size_t kReadBuffer = 65'536;
// Limits how far the search for a header goes when the output isn't PGM.
constexpr std::size_t kMostPgmHeader = 64;
// The difference pass's pictures are a quarter of the footage's size; anything larger is not ours.
constexpr std::uint64_t kMostPgmSide = 4096;
// Two showinfo lines a picture, written in pieces: read in batches, they cost FFmpeg's core little. Even
// at thousands of pictures a second, 10 ms of them stay well within a pipe's buffer.
constexpr auto kGatherLog = std::chrono::milliseconds(10);
constexpr const char* kFootageGone = "Part of the footage is gone";
constexpr const char* kTookTooLong = "FFmpeg took too long";
constexpr const char* kNotWanted = "Nobody waits for the pictures any more";
// The longest a stop request goes unnoticed while FFmpeg sends nothing.
constexpr auto kLookForStop = std::chrono::milliseconds(100);

bool pgm_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An unsigned decimal token, optionally after one "+"; none for anything else or a value past 64 bits.
std::optional<std::uint64_t> next_number(std::string_view token) {
    // from_chars doesn't accept a leading plus sign.
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The number must fill the token, so "12x" is refused instead of read as 12.
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// Removes the concat list however the pass ends.
class ListFile {
public:
    explicit ListFile(std::filesystem::path path) : path_(std::move(path)) {}
    // Errors are ignored, as the list may never have been written and a destructor must not throw.
    ~ListFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would delete the list while the other object still needs it.
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads FFmpeg's standard output through one buffer, giving up when the time runs out or nobody waits for
// the pictures any more.
class PipeReader {
public:
    PipeReader(int fd, Deadline end, std::stop_token stop, platform::Poller poller)
        : fd_(fd), end_(end), stop_(std::move(stop)), poller_(std::move(poller)) {
        (void)poller_.watch(fd_);
    }
    bool timed_out() const { return timed_out_; }
    bool stopped() const { return stopped_; }

    // On false, part of the output may already be written, so callers discard that picture.
    bool read_exact(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            // fill overwrites the buffer from its start, so it may run only once all earlier bytes
            // are used up.
            if (pos_ == len_ && !fill()) return false;
            const std::size_t take = std::min(n, len_ - pos_);
            std::memcpy(out, buffer_.data() + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
        }
        return true;
    }

private:
    // False stands for a timeout, a stop request, the end of the output or a read error. Only the
    // first two set a flag; for the others the caller looks at the log and the exit status.
    bool fill() {
        for (;;) {
            if (end_.passed()) {
                timed_out_ = true;
                return false;
            }
            if (stop_.stop_requested()) {
                stopped_ = true;
                return false;
            }
            // Waits in slices of 1 to 100 ms, so the deadline and the stop request are checked
            // again even when no data comes.
            const auto wait = std::clamp(end_.left(), std::chrono::milliseconds(1), kLookForStop);
            if (poller_.wait(wait).empty()) continue;
            const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            pos_ = 0;
            len_ = static_cast<std::size_t>(got);
            return true;
        }
    }

    int fd_;
    Deadline end_;
    std::stop_token stop_;
    platform::Poller poller_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kReadBuffer);
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool timed_out_ = false;
    bool stopped_ = false;
};

// The number of pictures handed to the step; reading ends at the first incomplete one.
std::uint32_t read_raw_pictures(PipeReader& reader, std::uint32_t w, std::uint32_t h, const PictureStep& step) {
    std::vector<std::uint8_t> picture(std::size_t{w} * h);
    std::uint32_t count = 0;
    // The test for an empty picture matters: with a width or height of 0, read_exact would succeed
    // without reading and the loop would never end.
    while (!picture.empty() && reader.read_exact(picture.data(), picture.size())) {
        step(picture, w, h);
        ++count;
    }
    return count;
}

// The first header is read byte by byte, because its length is known only once it parses. After
// that, header and pixels are read together: "P5 320 180 255" with its closing white space is 15
// bytes, so each later read takes 57615.
std::uint32_t read_pgm_pictures(PipeReader& reader, const PictureStep& step) {
    std::string header;
    std::optional<PgmSize> size;
    while (!size && header.size() < kMostPgmHeader) {
        std::uint8_t byte = 0;
        if (!reader.read_exact(&byte, 1)) return 0;
        header.push_back(static_cast<char>(byte));
        size = pgm_header(header);
    }
    if (!size) size = pgm_header(header);
    // The limit on the sides also bounds the buffer below, to 16 MiB of pixels plus the header.
    if (!size || size->width > kMostPgmSide || size->height > kMostPgmSide) return 0;
    const auto w = static_cast<std::uint32_t>(size->width);
    const auto h = static_cast<std::uint32_t>(size->height);
    std::vector<std::uint8_t> picture(header.size() + std::size_t{w} * h);
    std::memcpy(picture.data(), header.data(), header.size());
    std::uint32_t count = 0;
    // A view into the one buffer that every read refills, so a step has to copy whatever it wants
    // to keep.
    const std::span<const std::uint8_t> pixels(picture.data() + header.size(), std::size_t{w} * h);
    if (!reader.read_exact(picture.data() + header.size(), pixels.size())) return 0;
    step(pixels, w, h);
    ++count;
    // A header that differs in a single byte ends the reading, so all pictures given to the step
    // have the same size.
    while (reader.read_exact(picture.data(), picture.size()) &&
           std::memcmp(picture.data(), header.data(), header.size()) == 0) {
        step(pixels, w, h);
        ++count;
    }
    return count;
}

Status write_list(const FramePass& pass, const std::filesystem::path& list) {
    std::string text;
    for (const auto& segment : pass.segments) text += buffer::concat_list_entry(segment.path, segment.dur, true);
    if (auto written = fsutil::append_file(list, text, 0600); !written) return written;
    return {};
}

// A path that can't be checked counts as missing.
bool any_missing(std::span<const TickSegment> segments) {
    return std::any_of(segments.begin(), segments.end(), [](const TickSegment& s) {
        std::error_code ec;
        return !std::filesystem::exists(s.path, ec);
    });
}

std::string failure_text(const PassLog& log, const char* otherwise) { return log.last_line.value_or(otherwise); }

Result<std::vector<PictureTime>> run_ffmpeg(const FramePass& pass, const std::filesystem::path& list,
                                            const PictureStep& step) {
    if (pass.stop.stop_requested()) return fail(kNotWanted);
    Deadline end = pass.clock->deadline_in(pass_limit(pass.segments));
    // The caller's deadline can shorten the pass but not lengthen it.
    if (pass.deadline && pass.deadline->left() < end.left()) end = *pass.deadline;
    platform::SpawnOptions options;
    options.argv = {pass.ffmpeg.string()};
    for (auto& arg : frame_pass_args(pass, list)) options.argv.push_back(std::move(arg));
    options.below_normal_priority = true;
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    if (!child) return fail(fmt::format("Can't start FFmpeg: {}", system_text(child.error())));

    PassLog log;
    // From here the descriptor belongs to the log thread, whose read_picture_times closes it. If
    // the thread doesn't start, it is closed below instead.
    const int err_fd = child->err.release();
    auto log_thread = NamedThread::start("tick-pass-log", [&log, err_fd] { log = read_picture_times(err_fd); });
    if (!log_thread) {
        ::close(err_fd);
        child->kill_and_wait();
        return fail(error_text(log_thread.error()));
    }
    // The log thread reads until FFmpeg's error output closes, so FFmpeg ends before it is joined.
    const auto abandon = [&](std::string text) {
        child->kill_and_wait();
        log_thread->join();
        return fail(std::move(text));
    };
    if (!child->out) return abandon("FFmpeg gave no output");
    auto poller = platform::Poller::open();
    if (!poller) return abandon(error_text(poller.error()));

    std::uint32_t count = 0;
    bool timed_out = false;
    {
        PipeReader reader(child->out.get(), end, pass.stop, std::move(*poller));
        count = pass.raw ? read_raw_pictures(reader, pass.raw_width, pass.raw_height, step)
                         : read_pgm_pictures(reader, step);
        timed_out = reader.timed_out();
        if (reader.stopped()) return abandon(kNotWanted);
    }
    // Reading can end before FFmpeg is done, for instance at an unexpected header. With this end
    // closed, a child that still writes gets an error instead of blocking on a full pipe until the
    // deadline.
    child->out.reset();
    auto status = timed_out ? std::nullopt : child->wait_for(end.left());
    if (!status) return abandon(kTookTooLong);
    log_thread->join();
    // Checked first, because FFmpeg can go on past a missing input and deliver pictures for only
    // part of the footage.
    if (log.gone) return fail(kFootageGone);
    // A pass without pictures is a failure even when FFmpeg exits with success.
    if (count == 0) return fail(failure_text(log, "FFmpeg decoded nothing"));
    if (!status->success()) return fail(failure_text(log, "FFmpeg failed"));
    return std::move(log.pictures);
}

}  // namespace

// A line with " pts_time:1.28 " and " iskey:1 " gives 1.28 s and a keyframe. Lines without a
// readable time give none, which is how read_picture_times tells pictures from other output.
std::optional<PictureTime> showinfo_picture(std::string_view line) {
    constexpr std::string_view kTime = " pts_time:";
    const auto at = line.find(kTime);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text::trim(line.substr(at + kTime.size()));
    std::size_t i = 0;
    // token_end trails one character behind i, so it stops right before the first white space.
    std::size_t token_end = 0;
    while (i < rest.size() && !text::is_white_space(text::next_scalar(rest, i))) token_end = i;
    const std::string_view token = rest.substr(0, token_end);
    if (token.empty()) return std::nullopt;
    double time = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), time);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return PictureTime{time, line.find(" iskey:1 ") != std::string_view::npos};
}

// Takes over the descriptor and closes it at the end of the log. last_line keeps the latest line
// that isn't from showinfo, to serve as the error text if the pass fails.
PassLog read_picture_times(int fd) {
    PassLog log;
    if (fd < 0) return log;
    ffmpeg_output::LineReader reader(fd, kGatherLog);
    while (auto raw = reader.next()) {
        const std::string line = text::lossy_utf8(*raw);
        if (auto picture = showinfo_picture(line)) {
            log.pictures.push_back(*picture);
            continue;
        }
        if (line.find("showinfo") != std::string::npos) continue;
        const auto trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        // Stays set whatever lines follow, while last_line is overwritten by each of them.
        if (ffmpeg_output::line_says_input_missing(line)) log.gone = true;
        log.last_line = std::string(trimmed);
    }
    ::close(fd);
    return log;
}

// Accepts only a complete header with its closing white space. Fed one more byte at a time, it
// first succeeds exactly where the pixels begin: "P5 320 180 255" gives none until the byte after
// 255 is there.
std::optional<PgmSize> pgm_header(std::string_view bytes) {
    if (bytes.size() < 3 || !bytes.starts_with("P5") || !text::valid_utf8(bytes)) return std::nullopt;
    if (!pgm_space(bytes.back())) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    std::string_view rest = bytes.substr(2);
    while (!rest.empty()) {
        const auto start = std::find_if_not(rest.begin(), rest.end(), pgm_space);
        const auto stop = std::find_if(start, rest.end(), pgm_space);
        if (start == stop) break;
        auto number = next_number(std::string_view(start, stop));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        rest = std::string_view(stop, rest.end());
    }
    // A greatest value of 255 means one byte per pixel, which the buffer sizes in
    // read_pgm_pictures rely on.
    if (numbers.size() != 3 || numbers[2] != 255 || numbers[0] == 0 || numbers[1] == 0) return std::nullopt;
    return PgmSize{numbers[0], numbers[1]};
}

// Three times the footage, between one minute and one hour: 10 s of footage gets 60 s, 40 s gets
// 120 s, and from 1200 s on it stays at an hour.
std::chrono::milliseconds pass_limit(std::span<const TickSegment> segments) {
    double footage = 0;
    for (const auto& s : segments) footage += s.dur;
    const double ms = std::min(footage * kLimitPerFootageSec, 3600.0) * 1000.0;
    // Also taken when a NaN duration has spoiled the sum.
    if (!(ms > 0)) return kPassLimit;
    return std::max<std::chrono::milliseconds>(kPassLimit, std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

// An unknown core count of 0 still gives one thread.
unsigned decode_threads(unsigned usable_cores) { return std::clamp(usable_cores, 1u, 4u); }

std::vector<std::string> frame_pass_args(const FramePass& pass, const std::filesystem::path& list) {
    // showinfo writes at the info level, so a quieter setting would lose the picture times.
    std::vector<std::string> args{"-hide_banner", "-nostats", "-v", "info", "-threads", std::to_string(pass.threads)};
    const bool fragments = std::any_of(pass.segments.begin(), pass.segments.end(),
                                       [](const TickSegment& s) { return s.path.extension() == ".m4s"; });
    // Lets the entries of a list with fragments use the concat protocol besides plain files.
    if (fragments) args.insert(args.end(), {"-protocol_whitelist", "file,concat"});
    // "-safe 0" admits absolute paths in the list. showinfo stands last in the chain, so it logs
    // only pictures the filter let through, and passthrough keeps FFmpeg from repeating or
    // dropping any after that.
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list.string(), "-an", "-sn", "-dn", "-vf",
                             pass.filter + ",showinfo=checksum=0", "-fps_mode", "passthrough"});
    if (pass.raw) {
        args.insert(args.end(), {"-f", "rawvideo", "-"});
    } else {
        args.insert(args.end(), {"-c:v", "pgm", "-f", "image2pipe", "-"});
    }
    return args;
}

Result<std::vector<PictureTime>> frame_pass(const FramePass& pass, const PictureStep& step) {
    if (any_missing(pass.segments)) return fail(kFootageGone);
    // Numbered as well as stamped: a clock a test holds still stamps every pass alike.
    static std::atomic<std::uint64_t> passes{0};
    // The guard exists before the list is written, so a half-written one is removed too. It
    // outlives FFmpeg, since run_ffmpeg doesn't return while the child runs.
    ListFile list(pass.tmp_dir / fmt::format("ticks-{}-{}.txt", pass.clock->wall_ms(), passes++));
    if (auto written = write_list(pass, list.path()); !written) return fail(system_text(written.error()));
    return run_ffmpeg(pass, list.path(), step);
}

}  // namespace tickreel::ticks
