// The user's share links in shares.json, and the rows the viewer is shown of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "json/reader.h"

namespace tickreel::share {

// One share link as kept in shares.json. `video_url` and `delete_token` never leave the back end.
struct Link {
    std::string id;
    std::string url;
    std::string video_url;
    std::string expires;
    std::string delete_token;
    std::string file;
    std::int64_t created = 0;
    bool replay = false;
};


// The row the viewer gets for a link; its JSON keys print in byte order.
struct ShareEntry {
    std::string id;
    std::string url;
    std::string expires;
    std::string file;
    std::int64_t created = 0;
    bool replay = false;

    nlohmann::json to_value() const;
};

ShareEntry copy_share_row(const Link& link);

// `expires` read as RFC 3339, else 30 days after `created`; Unix milliseconds.
std::int64_t get_link_expiry_ms(const Link& link);

// What shares.json held: its links, or `unreadable` set when it is there but doesn't read as a list.
struct ReadLinks {
    std::vector<Link> links;
    bool unreadable = false;
};
ReadLinks read_links(const std::filesystem::path& path);

// The list as shares.json's text: an array of objects pretty-printed with two spaces.
std::string links_text(const std::vector<Link>& links);

// shares.json in the data folder, each read-change-write under one lock. The file is 0600: it holds
// the links' delete tokens.
class LinksFile {
public:
    explicit LinksFile(std::filesystem::path data_folder) : path_(std::move(data_folder) / "shares.json") {}

    // The unexpired links in file order; expired ones are dropped from the file too.
    std::vector<Link> list_links(std::int64_t now_ms);
    // Appends the link, dropping expired links and any with its id. An unreadable file is first set aside
    // as shares.unreadable.json, so the delete tokens in it aren't lost.
    Status add_link(const Link& link, std::int64_t now_ms);
    // Removes the links with that id; a failed write is logged.
    void remove_link(const std::string& id);

    const std::filesystem::path& path() const { return path_; }

private:
    Status write(const std::vector<Link>& links);

    const std::filesystem::path path_;
    std::mutex lock_;
};

}  // namespace tickreel::share
