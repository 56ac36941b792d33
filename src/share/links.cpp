/*
 * Keeps the share links on disk as one JSON list and works out when each link runs out. LinksFile
 * does its work under lock_: it reads the whole file through read_links, changes the list in
 * memory and writes the whole list back through links_text. The current time comes in from the
 * caller as now_ms, so expiry is judged against the caller's clock. Expired links leave the file
 * when links are listed or added, and removal touches the given id alone.
 */
#include "share/links.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/time.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/core/log.h"
#include "json/fields.h"

namespace tickreel::share {

namespace {

// 30 * 24 * 60 * 60 * 1000, which is too big for 32 bits.
constexpr std::int64_t kThirtyDaysMs = 2'592'000'000;
constexpr std::size_t kFileCap = 16u << 20;

// Left out unless true; null reads as false.
void write_replay(json::TextWriter& w, std::string_view key, const Link& link) {
    if (link.replay) json_text::write_bool(w, key, true);
}
Status read_replay(json::Reader& r, Link& link) {
    std::optional<bool> replay;
    auto read = json::assign_optional(r, replay, json::read_boolean);
    link.replay = replay.value_or(false);
    return read;
}

}  // namespace

// A new member of Link needs an entry here too: each change rewrites the file from Link objects,
// so a value without a key is lost at the next write.
constexpr auto record_fields(std::type_identity<Link>) {
    using json_text::Field;
    using json_text::required;
    return std::tuple{Field{"id", &Link::id, required},
                      Field{"url", &Link::url, required},
                      Field{"videoUrl", &Link::video_url, required},
                      Field{"expires", &Link::expires, required},
                      Field{"deleteToken", &Link::delete_token, required},
                      Field{"file", &Link::file, required},
                      Field{"created", &Link::created, required},
                      json_text::Spelled<Link>{"replay", write_replay, read_replay}};
}

namespace {

Result<Link> read_link(json::Reader& r) {
    Link link;
    if (auto read = json_text::read_fields(r, "Link", link); !read) return std::unexpected(read.error());
    return link;
}

}  // namespace

nlohmann::json ShareEntry::to_value() const {
    return {{"created", created}, {"expires", expires}, {"file", file}, {"id", id}, {"replay", replay}, {"url", url}};
}

ShareEntry copy_share_row(const Link& link) {
    // Filled by position, so the order must follow ShareEntry's members: several are strings, and
    // a swap of two would still compile.
    return {link.id, link.url, link.expires, link.file, link.created, link.replay};
}

std::int64_t get_link_expiry_ms(const Link& link) {
    if (auto at = time::parse_rfc3339_ms(link.expires)) return *at;
    // Compared before adding, since signed overflow is undefined: a `created` within 30 days of
    // INT64_MAX gives INT64_MAX instead.
    return link.created > INT64_MAX - kThirtyDaysMs ? INT64_MAX : link.created + kThirtyDaysMs;
}

ReadLinks read_links(const std::filesystem::path& path) {
    std::error_code ec;
    // No file yet is an ordinary empty list, not an unreadable one, so add_link sets nothing
    // aside.
    if (!std::filesystem::exists(path, ec)) return {};
    auto text = fsutil::read_file(path, kFileCap);
    if (!text) return {{}, true};
    json::Reader reader(*text);
    auto links = json::read_list<Link>(reader, read_link);
    if (!links || !reader.finish()) return {{}, true};
    return {std::move(*links), false};
}

std::string links_text(const std::vector<Link>& links) {
    json::TextWriter w(json::Layout::pretty);
    w.begin_array();
    for (const auto& link : links) json_text::write_record(w, link);
    w.end_array();
    return w.take();
}

// Takes no lock itself: callers already hold lock_, and a std::mutex can't be locked twice by one
// thread.
Status LinksFile::write(const std::vector<Link>& links) { return fsutil::write_atomic(path_, links_text(links), 0600); }

std::vector<Link> LinksFile::list_links(std::int64_t now_ms) {
    std::lock_guard hold(lock_);
    auto read = read_links(path_);
    auto& links = read.links;
    const auto before = links.size();
    // A link whose expiry equals now_ms is already expired.
    std::erase_if(links, [now_ms](const Link& link) { return get_link_expiry_ms(link) <= now_ms; });
    // An unreadable file gives no links, so the sizes match and it isn't overwritten here. A
    // failed write is let go, as the returned list is right and the next call drops the same links
    // again.
    if (links.size() != before) (void)write(links);
    return links;
}

Status LinksFile::add_link(const Link& link, std::int64_t now_ms) {
    std::lock_guard hold(lock_);
    auto read = read_links(path_);
    // Must come before the write below, which puts the new list at path_.
    if (read.unreadable) {
        auto aside = path_;
        aside.replace_filename("shares.unreadable.json");
        std::error_code ec;
        std::filesystem::rename(path_, aside, ec);
        state::write_log_line(
            ec ? fmt::format("Couldn't set aside the unreadable {}: {}", path_.filename().string(), ec.message())
               : fmt::format("{} couldn't be read: set aside as {}", path_.filename().string(),
                             aside.filename().string()));
    }
    auto& links = read.links;
    // Dropping a link with the same id first keeps ids unique and puts the new one last.
    std::erase_if(links, [&](const Link& l) { return get_link_expiry_ms(l) <= now_ms || l.id == link.id; });
    links.push_back(link);
    return write(links);
}

void LinksFile::remove_link(const std::string& id) {
    std::lock_guard hold(lock_);
    auto read = read_links(path_);
    auto& links = read.links;
    const auto before = links.size();
    std::erase_if(links, [&](const Link& l) { return l.id == id; });
    // An unknown id, or a file that couldn't be read, leaves the file as it is.
    if (links.size() == before) return;
    if (auto written = write(links); !written) {
        state::write_log_line(fmt::format("Couldn't update {}: {}", "shares.json", error_text(written.error())));
    }
}

}  // namespace tickreel::share
