/*
 * Answers requests for item pictures from a folder of PNG files and downloads those the folder
 * lacks. serve_item_icon() reads the folder first; on a miss it takes the item's own mutex, and
 * fetch_locked() looks again, checks the pause and the marks, waits for a slot and calls
 * download(). A download ends as a saved picture, as a mark for that one item after a 404, or as a
 * pause for all items after another failure. The lock map, marks, pause and log time each have
 * their own mutex, and no function here holds two of those at once.
 */
#include "export/item_pictures.h"

#include <array>
#include <cstring>
#include <expected>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/system_text.h"
#include "platform/environment.h"
#include "state/core/log.h"

namespace tickreel::itemicons {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNoPictureMs = 21'600'000;
constexpr std::int64_t kPauseMs = 300'000;
// Longer than the pause: while the service stays down it can be tried every 300,000 ms, but is
// logged at most once in 600,000 ms.
constexpr std::int64_t kFailureLogGapMs = 600'000;
constexpr std::size_t kMaxDigits = 6;
constexpr std::array<unsigned char, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr const char* kTooLarge = "the download is larger than an item picture ever is";
constexpr const char* kNotPng = "the download isn't a PNG picture";

bool is_png(const std::string& bytes) {
    return bytes.size() >= kPngSignature.size() &&
           std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) == 0;
}

// Releases a download slot when it goes.
class SlotHold {
public:
    // Blocks until a slot is free. Giving it back in the destructor covers every way out of the
    // caller, an exception included.
    explicit SlotHold(std::counting_semaphore<4>& slots) : slots_(slots) { slots_.acquire(); }
    ~SlotHold() { slots_.release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    std::counting_semaphore<4>& slots_;
};

}  // namespace

// Leading zeros are accepted, so "007.png" gives 7. Six digits keep the id at 999,999 or less,
// which can't overflow 32 bits. File names and addresses are later built from the number, not from
// the requested text.
std::optional<std::uint32_t> item_id_of(std::string_view file) {
    if (!file.ends_with(".png")) return std::nullopt;
    const std::string_view digits = file.substr(0, file.size() - 4);
    if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
    std::uint32_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return id;
}

std::string item_icon_base() {
    std::string base = TICKREEL_ITEM_ICON_BASE;
    if (httpclient::built_without_site()) {
        if (auto env = platform::env_value(platform::EnvVar::item_icon_base); env && !env->empty()) base = *env;
    }
    while (base.ends_with('/')) base.pop_back();
    return base;
}

httpclient::ClientOptions item_client_options() {
    httpclient::ClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(4'000);
    options.read_timeout = std::chrono::milliseconds(10'000);
    options.total_timeout = std::chrono::milliseconds(10'000);
    options.body_cap = kMaxPictureBytes;
    options.ca_file = httpclient::site_ca_file();
    return options;
}

// Keeps a reference to the clock, which must outlive this object. Trailing slashes are cut because
// download() puts its own slash before the file name.
ItemPictureState::ItemPictureState(fs::path folder, std::string base, const Clock& clock,
                                   httpclient::ClientOptions client)
    : folder_(std::move(folder)), base_(std::move(base)), client_(std::move(client)), clock_(clock) {
    while (base_.ends_with('/')) base_.pop_back();
}

// A file that can't be read counts as a miss. No lock is needed here, since save() renames a
// complete file into place.
std::optional<std::string> ItemPictureState::read_cached(std::uint32_t id) const {
    auto bytes = fsutil::read_file(folder_ / fmt::format("{}.png", id), kMaxPictureBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Both limits end at their exact time: a failure at 1,000,000 ms pauses until 1,300,000, when a
// fetch is allowed again.
bool ItemPictureState::may_fetch(std::uint32_t id) {
    const std::int64_t now = clock_.steady_ms();
    {
        std::lock_guard hold(pause_mutex_);
        if (paused_until_ && now < *paused_until_) return false;
    }
    std::lock_guard hold(marks_mutex_);
    auto mark = no_picture_until_.find(id);
    return mark == no_picture_until_.end() || now >= mark->second;
}

std::shared_ptr<std::mutex> ItemPictureState::item_lock(std::uint32_t id) {
    std::lock_guard hold(locks_mutex_);
    auto& lock = locks_[id];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

// Only the map's own pointer may be left before the entry goes. With two requests for one item the
// count is 3; the first release leaves 2 and keeps the entry, the second leaves 1 and erases it.
// New holders can't appear meanwhile, as item_lock() needs the same mutex.
void ItemPictureState::release_item_lock(std::uint32_t id, std::shared_ptr<std::mutex>& lock) {
    std::lock_guard hold(locks_mutex_);
    lock.reset();
    auto it = locks_.find(id);
    if (it != locks_.end() && it->second.use_count() == 1) locks_.erase(it);
}

std::optional<std::string> ItemPictureState::serve_item_icon(std::string_view file, bool enabled) {
    const auto id = item_id_of(file);
    // With the setting off, a picture already in the folder isn't served either.
    if (!id || !enabled) return std::nullopt;
    if (auto cached = read_cached(*id)) return cached;
    auto lock = item_lock(*id);
    std::optional<std::string> answer;
    {
        std::lock_guard turn(*lock);
        answer = fetch_locked(*id);
    }
    // Comes after the guard's scope, because this may destroy the mutex, which must not be locked
    // then.
    release_item_lock(*id, lock);
    return answer;
}

std::optional<std::string> ItemPictureState::fetch_locked(std::uint32_t id) {
    // A request that waited for its turn finds here the picture the one before it saved.
    if (auto cached = read_cached(id)) return cached;
    if (!may_fetch(id)) return std::nullopt;
    SlotHold slot(download_slots_);
    // Asked again because the wait for a slot can be long, and another item's failure may have
    // begun a pause meanwhile.
    if (!may_fetch(id)) return std::nullopt;
    return download(id);
}

std::optional<std::string> ItemPictureState::download(std::uint32_t id) {
    long status = 0;
    std::string body;
    auto on_head = [&](const httpclient::Head& head) -> Status {
        status = head.status;
        return {};
    };
    auto on_chunk = [&](std::string_view chunk) -> Status {
        // The body of another answer is dropped, so a long error page isn't reported as too large
        // a picture.
        if (status != 200) return {};
        if (body.size() + chunk.size() > kMaxPictureBytes) return fail(kTooLarge);
        body.append(chunk);
        return {};
    };
    auto sent = httpclient::send(httpclient::get(fmt::format("{}/{}.png", base_, id)), client_, on_head, on_chunk);
    if (!sent) {
        note_failure(id, error_text(sent.error()));
        return std::nullopt;
    }
    if (sent->status == 404) {
        mark_no_picture(id);
        return std::nullopt;
    }
    if (sent->status != 200) {
        note_failure(id, fmt::format("the server answered {}", sent->status));
        return std::nullopt;
    }
    if (!is_png(body)) {
        note_failure(id, kNotPng);
        return std::nullopt;
    }
    save(id, body);
    return body;
}

void ItemPictureState::mark_no_picture(std::uint32_t id) {
    const std::int64_t now = clock_.steady_ms();
    std::lock_guard hold(marks_mutex_);
    // Clearing expired marks on each new one keeps the map from growing with every item ever
    // missed.
    std::erase_if(no_picture_until_, [&](const auto& mark) { return mark.second <= now; });
    no_picture_until_[id] = now + kNoPictureMs;
}

void ItemPictureState::note_failure(std::uint32_t id, const std::string& reason) {
    const std::int64_t now = clock_.steady_ms();
    bool log = false;
    {
        std::lock_guard hold(log_mutex_);
        if (!last_failure_logged_ || now - *last_failure_logged_ >= kFailureLogGapMs) {
            last_failure_logged_ = now;
            log = true;
        }
    }
    if (log) {
        state::write_log_line(fmt::format(
            "Couldn't download item picture {} from RuneLite's site ({}); the Loadout panel shows names instead", id,
            reason));
    }
    std::lock_guard hold(pause_mutex_);
    paused_until_ = now + kPauseMs;
}

// The caller holds the item's lock, so one thread at a time uses this part file. A leftover part
// is removed first, since appending would join old and new bytes. A failure is only logged:
// download() still returns the picture.
void ItemPictureState::save(std::uint32_t id, const std::string& bytes) {
    const fs::path file = folder_ / fmt::format("{}.png", id);
    const fs::path part = folder_ / fmt::format("{}.png.part", id);
    auto saved = [&]() -> Status {
        if (auto made = fsutil::create_dirs(folder_); !made) return made;
        std::error_code ec;
        fs::remove(part, ec);
        if (auto written = fsutil::append_file(part, bytes); !written) return written;
        fs::rename(part, file, ec);
        if (ec) {
            fs::remove(part, ec);
            return fail(Error::from_errno(ec.value()));
        }
        return {};
    }();
    if (!saved) {
        state::write_log_line(
            fmt::format("Can't keep item picture {} in {}: {}", id, folder_.string(), system_text(saved.error())));
    }
}

}  // namespace tickreel::itemicons
