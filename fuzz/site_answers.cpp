// What the maker's site answers, read by the program: the share service's answer to an upload (the new
// link, kept in shares.json and read back, its expiry date read), its limits answer and its refusals'
// sentences; the import site's headers and limits answer. And shares.json itself after a hand edit. An
// input is the status code, the answer's body, a Content-Length or Content-Encoding header and
// shares.json, cut apart by fuzz::kCut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/fsutil.h"
#include "fuzz_input.h"
#include "import/lookup.h"
#include "json/reader.h"
#include "share/links.h"
#include "share/service.h"
#include "share/upload.h"
#include "state/core/log.h"

namespace {

using namespace tickreel;

const std::string kSite = "https://tickreel.example";
constexpr std::int64_t kNow = 1'700'000'000'000;

void share_answer(long status, std::string_view body) {
    const auto sentence = share::word_service_refusal(status, body, 629'145'600);
    if (sentence.empty()) std::abort();
    if (auto value = json::parse(body)) (void)share::parse_limits_answer(*value);
    auto created = share::read_created(body, kSite);
    if (!created) return;
    (void)share::get_link_expiry_ms(created->link);
    share::LinksFile file(fuzz::fresh_folder("shares"));
    auto link = created->link;
    link.created = kNow;
    if (!file.add_link(link, kNow)) return;
    // The link the service gave is kept whole, unless it has already expired.
    for (const auto& kept : share::read_links(file.path()).links)
        if (kept.id == link.id && (kept.url != link.url || kept.delete_token != link.delete_token)) std::abort();
}

void import_answer(std::string_view body, std::string_view header) {
    const auto limit = import::limit_from_answer(body);
    if (limit < import::least_max_bytes || limit > import::most_max_bytes) std::abort();
    (void)import::is_gzip(std::string(header));
    (void)import::parse_content_length(std::string(header));
}

void shares_file(std::string_view text) {
    const auto folder = fuzz::fresh_folder("shares");
    fuzz::write_file(folder / "shares.json", text);
    share::LinksFile file(folder);
    const auto links = file.list_links(kNow);
    const auto read = share::read_links(file.path());
    for (const auto& link : links) (void)share::copy_share_row(link).to_value();
    // A file that doesn't read as a list is set aside before a new link is written, with its bytes.
    const bool unreadable = read.unreadable;
    share::Link link{.id = "AAAAAAAAAAAAAAAAAAAAAA", .url = kSite + "/c/AAAAAAAAAAAAAAAAAAAAAA", .delete_token = "t"};
    link.created = kNow;
    if (!file.add_link(link, kNow)) return;
    if (unreadable) {
        auto aside = fsutil::read_file(folder / "shares.unreadable.json");
        if (!aside || *aside != text) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool logging = state::open_log("/dev/null").has_value();
    (void)logging;
    const auto parts = fuzz::cut(fuzz::as_text(data, size), 4);
    long status = 0;
    for (char c : parts[0].substr(0, 3)) status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    share_answer(status, parts[1]);
    import_answer(parts[1], parts[2]);
    shares_file(parts[3]);
    return 0;
}
