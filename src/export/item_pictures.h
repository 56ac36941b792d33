// Item pictures for the viewer's Loadout panel: served from a cache folder of pictures downloaded before,
// a missing one fetched once from RuneLite's item-picture service. Downloads are limited: one per item at a
// time, four at once, a five-minute pause after a failure and a six-hour memory of items without a picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "net/httpclient.h"

namespace tickreel::itemicons {

inline constexpr std::size_t kMaxPictureBytes = 65536;

// The item id of a picture file name: one to six ASCII digits and ".png".
std::optional<std::uint32_t> item_id_of(std::string_view file);

// The service's address ending in "/cache/item/icon": the build's setting, or in a test build
// TICKREEL_ITEM_ICON_BASE when set.
std::string item_icon_base();

// How the service is asked: 4 s to connect, 10 s in all; a test build trusts the test site's CA.
httpclient::ClientOptions item_client_options();

class ItemPictureState {
public:
    ItemPictureState(std::filesystem::path folder, std::string base,
                     const Clock& clock, httpclient::ClientOptions client = item_client_options());
    ItemPictureState(const ItemPictureState&) = delete;
    ItemPictureState& operator=(const ItemPictureState&) = delete;

    // The PNG bytes for GET /icons/item/{file}; none answers 404. `enabled` is the itemPictures setting.
    std::optional<std::string> serve_item_icon(std::string_view file, bool enabled);

    // Whether the item may be downloaded now: no pause and no mark in force.
    bool may_fetch(std::uint32_t id);

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Failed {
        std::string reason;
    };
    std::shared_ptr<std::mutex> item_lock(std::uint32_t id);
    void release_item_lock(std::uint32_t id, std::shared_ptr<std::mutex>& lock);
    std::optional<std::string> fetch_locked(std::uint32_t id);
    std::optional<std::string> download(std::uint32_t id);
    void mark_no_picture(std::uint32_t id);
    void note_failure(std::uint32_t id, const std::string& reason);
    void save(std::uint32_t id, const std::string& bytes);
    std::optional<std::string> read_cached(std::uint32_t id) const;

    const std::filesystem::path folder_;
    std::string base_;
    const httpclient::ClientOptions client_;
    const Clock& clock_;

    std::mutex locks_mutex_;
    std::map<std::uint32_t, std::shared_ptr<std::mutex>> locks_;
    std::mutex marks_mutex_;
    std::map<std::uint32_t, std::int64_t> no_picture_until_;  // steady ms
    std::mutex pause_mutex_;
    std::optional<std::int64_t> paused_until_;  // steady ms
    std::mutex log_mutex_;
    std::optional<std::int64_t> last_failure_logged_;  // steady ms
    std::counting_semaphore<4> download_slots_{4};
};

}  // namespace tickreel::itemicons
