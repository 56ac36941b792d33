/*
 * Fetches the FFmpeg archive on a background thread and takes the shared FfmpegCell from
 * "downloading" to a usable path or a failure sentence. ensure_ffmpeg first claims the download in
 * the cell and only then starts the thread, so a call that finds one under way returns at once.
 * download_task, on that thread, streams the archive into the ".part" file, has it verified and
 * unpacked, and reports the result to the cell and the log. Whoever holds the claim has to end it
 * with a result, also when the thread can't start or the task throws.
 */
#include "capture/ffmpeg_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "base/write_all.h"
#include "capture/ffmpeg_archive.h"
#include "capture/ffmpeg_setup.h"
#include "net/httpclient.h"
#include "platform/unique_fd.h"
#include "state/app_state.h"
#include "state/core/log.h"

namespace tickreel::ffmpeg_setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCantDownload =
    "This version of the app can't download FFmpeg (it has no download location yet). Put ffmpeg (5.1 or newer) "
    "next to tickreel, or set \"ffmpegPath\" in config.json, then click Retry.";

std::string with_reason(const std::string& reason, std::string_view message) {
    return reason.empty() ? std::string(message) : fmt::format("{} {}", reason, message);
}

std::string too_large(std::uint64_t cap) {
    // The division drops any fraction: the default cap of 268'435'456 bytes is shown as 256 MB.
    return fmt::format("Couldn't download FFmpeg: the download is larger than {} MB, which it never is",
                       cap / 1'048'576);
}

// Fetches the archive into `part`: nothing, or the sentence for the user.
std::optional<std::string> fetch_archive(state::AppState& app, state::FfmpegCell& ffmpeg, const std::string& address,
                                         const fs::path& part, const DownloadSettings& settings) {
    httpclient::ClientOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.read_timeout = settings.read_timeout;
    options.ca_file = settings.ca_file;
    // Quitting reaches the transfer through this flag, not through the thread's stop token, which
    // the download body ignores.
    options.cancel = &app.quitting;

    std::optional<std::string> refused;  // a sentence of ours that stopped the transfer
    platform::UniqueFd file;
    std::optional<std::uint64_t> total;
    std::uint64_t done = 0;
    // Keeps the sentence outside the callbacks as well as failing them, so that after the transfer
    // a refusal made here can be told from an error of the connection.
    auto stop = [&](std::string sentence) -> Status {
        refused = std::move(sentence);
        return fail(*refused);
    };
    auto on_head = [&](const httpclient::Head& head) -> Status {
        if (!head.success())
            return stop(fmt::format("Couldn't download FFmpeg: the server answered {}", head.status_text()));
        // An announced length over the cap is refused before the file is even created. The server
        // may announce none, which is why on_chunk counts the bytes too.
        if (head.content_length && *head.content_length > settings.size_cap) return stop(too_large(settings.size_cap));
        // Opened only after a successful answer, so an error page never lands in the file; O_TRUNC
        // drops what an earlier attempt may have left there.
        file.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file) return stop(fmt::format("Can't write {}: {}", part.string(), error_text(Error::from_errno(errno))));
        total = head.content_length;
        ffmpeg.set_progress(0, total, false);
        return {};
    };
    auto on_chunk = [&](std::string_view chunk) -> Status {
        done += chunk.size();
        // Counted before writing, so the file never grows past the cap; a download of exactly the
        // cap still passes.
        if (done > settings.size_cap) return stop(too_large(settings.size_cap));
        if (const int err = write_all(file.get(), chunk)) {
            return stop(fmt::format("Can't write {}: {}", part.string(), error_text(Error::from_errno(err))));
        }
        ffmpeg.set_progress(done, total, false);
        return {};
    };
    auto head = httpclient::send(httpclient::get(address), options, on_head, on_chunk);
    // Tested before `head`, because these sentences are already complete and must not get the
    // "Couldn't download FFmpeg" prefix a second time.
    if (refused) return refused;
    if (!head) return fmt::format("Couldn't download FFmpeg: {}", error_text(head.error()));
    // Closed by hand because close can still report a failed write, which a destructor couldn't
    // pass on. release() gives up ownership first, so the descriptor isn't closed twice.
    if (::close(file.release()) != 0) {
        return fmt::format("Can't write {}: {}", part.string(), error_text(Error::from_errno(errno)));
    }
    // The bytes received serve as the total too, which fills it in when the server announced no
    // length. The last argument is true only here, once the file is completely written and closed.
    ffmpeg.set_progress(done, done, true);
    return std::nullopt;
}

bool hex_digest(std::string_view digest) {
    // 32 bytes make 64 digits; a digest of 63, or one with a space in it, makes download_possible
    // false.
    return digest.size() == 64 && std::ranges::all_of(digest, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::string_view expected_sha256() { return TICKREEL_FFMPEG_SHA256; }

DownloadSettings built_in_download_settings() {
    DownloadSettings settings;
    if (auto origin = httpclient::site_origin()) settings.origin = *origin;
    settings.expected_sha256 = std::string(expected_sha256());
    settings.ca_file = httpclient::site_ca_file();
    return settings;
}

bool download_possible(const DownloadSettings& settings) {
    return hex_digest(settings.expected_sha256) && settings.origin.has_value();
}

std::string archive_address(std::string_view origin) { return fmt::format("{}/ffmpeg/{}", origin, kArchiveName); }

bool DownloadThread::join_within(std::chrono::milliseconds limit) {
    // The lock is held for the whole wait, so a start_download on the same slot blocks until the
    // join ends or `limit` has passed.
    std::lock_guard hold(lock_);
    return thread_.join_within(limit);
}

// A download that just ended may still be leaving its thread: taking its place waits for that.
bool start_download(DownloadThread& slot, std::string name, NamedThread::Body body) {
    std::lock_guard hold(slot.lock_);
    // The new thread is started before the old one is replaced, so a failed start leaves the slot
    // as it was.
    auto thread = NamedThread::start(std::move(name), std::move(body));
    if (!thread) {
        state::write_log_line(fmt::format("Couldn't download FFmpeg: {}", error_text(thread.error())));
        return false;
    }
    slot.thread_ = std::move(*thread);
    return true;
}

bool ensure_ffmpeg(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<state::FfmpegCell>& ffmpeg,
                   const std::string& reason, DownloadThread& thread) {
    return ensure_ffmpeg(app, ffmpeg, reason, thread, built_in_download_settings());
}

bool ensure_ffmpeg(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<state::FfmpegCell>& ffmpeg,
                   const std::string& reason, DownloadThread& thread, const DownloadSettings& settings) {
    std::optional<state::FfmpegSetupState> refusal;
    // Prepared ahead of the claim, so that the one call to the cell carries the sentence along
    // with the question.
    if (!download_possible(settings)) refusal = state::FfmpegSetupState::failed(with_reason(reason, kCantDownload));
    switch (ffmpeg->claim_download(refusal)) {
        case state::FfmpegCell::Claim::have_ffmpeg:
        case state::FfmpegCell::Claim::under_way:
            return false;
        case state::FfmpegCell::Claim::refused:
            state::write_log_line(
                fmt::format("No FFmpeg that can record was found, and it can't be downloaded: {}", kCantDownload));
            return false;
        case state::FfmpegCell::Claim::claimed:
            break;
    }
    // Counts on claim_download not answering `claimed` when it was given a refusal: only without a
    // refusal is the origin known to be set.
    const std::string address = archive_address(*settings.origin);
    state::write_log_line(fmt::format("No FFmpeg that can record was found; downloading {}", address));
    // Captures copies, since the caller's references may be gone while the thread runs; the shared
    // pointers keep the app state and the cell alive until the download ends.
    auto download = [app, ffmpeg, address, reason, settings](std::stop_token) {
        try {
            download_task(app, *ffmpeg, address, reason, settings);
        } catch (const std::exception& e) {
            // The state must not stay "downloading" for ever, or no later call could start another.
            state::write_log_line(fmt::format("Couldn't download FFmpeg: {}", e.what()));
            ffmpeg->set_setup(state::FfmpegSetupState::failed(with_reason(reason, e.what())));
        }
    };
    // The claim is already made, and without a thread nothing else would end it, so the failed
    // state is set here.
    if (!start_download(thread, "ffmpeg-download", download)) {
        ffmpeg->set_setup(state::FfmpegSetupState::failed(
            with_reason(reason, "Couldn't download FFmpeg: no thread could be started.")));
        return false;
    }
    return true;
}

void download_task(const std::shared_ptr<state::AppState>& app, state::FfmpegCell& ffmpeg, const std::string& address,
                   const std::string& reason, const DownloadSettings& settings) {
    const fs::path folder = downloaded_path(app->data_dir).parent_path();
    // Each path below fills exactly one of `failure` and `unpacked`, which is why `*failure` can
    // be read at the end without a test.
    std::optional<std::string> failure;
    std::optional<fs::path> unpacked;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        failure = fmt::format("Can't create {}: {}", folder.string(), error_text(Error::from_errno(ec.value())));
    } else {
        const fs::path part = folder / fmt::format("{}.part", kArchiveName);
        failure = fetch_archive(*app, ffmpeg, address, part, settings);
        if (!failure) {
            auto done = verify_and_unpack(part, folder, settings.expected_sha256);
            if (done) {
                unpacked = *done;
            } else {
                failure = done.error().message;
            }
        }
        // Removed whether or not the unpacking worked. The outcome isn't looked at: a file that
        // stays behind is truncated by the next fetch.
        fs::remove(part, ec);
    }
    if (unpacked) {
        state::write_log_line(fmt::format("FFmpeg downloaded to {}", unpacked->string()));
        ffmpeg.use(*unpacked);
        return;
    }
    state::write_log_line(fmt::format("Couldn't download FFmpeg: {}", *failure));
    ffmpeg.set_setup(state::FfmpegSetupState::failed(with_reason(reason, *failure)));
}

}  // namespace tickreel::ffmpeg_setup
