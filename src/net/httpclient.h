// Requests to the maker's web service (and the other HTTPS sites the program fetches from), over libcurl.
//
// Every request is HTTPS with the peer's certificate checked, sends the User-Agent "Tickreel/<version>",
// never asks for or undoes a content encoding (sizes and digests are of the bytes on the wire), follows
// redirects only to https, and gives up when no byte arrives for the read time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace tickreel::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "Tickreel/1.7.1".
std::string user_agent();

// A request body handed over piece by piece as the connection takes it: `read` fills the buffer and gives
// how many bytes it wrote (0 only at the end); a failure stops the transfer with it. Exactly `length` bytes
// are announced in Content-Length.
struct BodySource {
    std::uint64_t length = 0;
    std::function<Result<std::size_t>(std::span<char>)> read;
};

// A request being built. Once a building step fails, `error` holds why and sending fails with it.
struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Sent instead of `body` when set (a POST).
    std::optional<BodySource> body_source;
    std::optional<Error> error;
};

Request get(std::string url);
Request post(std::string url, std::string body, std::string content_type);

// Appends the header; a value with line breaks or other control characters leaves the request failed.
Request with_header(Request request, std::string name, std::string_view value);

// The install id: 16 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_install_id(std::string_view id);

// Appends "X-Install-Id" with the id unchanged. A request that already failed passes through.
Request with_install_id(Request request, std::string_view install_id);

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    // The transfer fails when no byte arrives for this long; none: never (the caller watches it).
    std::optional<std::chrono::milliseconds> read_timeout{30'000};
    // From the start of connecting until the answer's body has been read; none: no such limit.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Off for posts whose answer must come from the address they were sent to.
    bool follow_redirects = true;
    // How many redirects are followed when they are.
    long max_redirects = 10;
    // fetch() refuses bodies longer than this.
    std::uint64_t body_cap = 16u << 20;
    // Trusted roots instead of the system's store (the test site's own CA).
    std::optional<std::filesystem::path> ca_file;
    // Set by another thread to abandon the transfer.
    const std::atomic<bool>* cancel = nullptr;
};

// The final answer's status line and headers (after any redirects).
struct Head {
    long status = 0;
    std::string reason;  // from the status line, or the standard phrase when it carries none (HTTP/2)
    std::optional<std::uint64_t> content_length;
    Headers headers;

    bool success() const { return status >= 200 && status <= 299; }
    // "404 Not Found".
    std::string status_text() const;
    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

// The standard reason phrase of a status code, empty for codes it doesn't know.
std::string_view standard_reason(long status);

using HeadFn = std::function<Status(const Head&)>;
using ChunkFn = std::function<Status(std::string_view)>;

// Sends the request and streams the answer: `on_head` once before the first byte of the body (or at the
// end when there is none), then `on_chunk` for each piece of the body as it arrives. A callback's failure
// stops the transfer and is returned as it is. Network failures come back as the transfer's error, its
// message libcurl's text for the failure and its cause the detail.
Result<Head> send(const Request& request, const ClientOptions& options, const HeadFn& on_head, const ChunkFn& on_chunk);

struct Response {
    Head head;
    std::string body;
};

// The whole answer in memory; a body above options.body_cap fails with
// "the answer is larger than {} bytes".
Result<Response> fetch(const Request& request, const ClientOptions& options);

// The maker's web service origin built into the program (no trailing slash), or the failure
// "This version of the app can't update itself (it has no download location yet)." while it is the
// placeholder. A build that still has the placeholder takes the origin from TICKREEL_SITE_ORIGIN,
// so tests can point it at their own site; a build with a real origin ignores that variable.
Result<std::string> site_origin();

// True for a build whose origin is the placeholder: its site settings come from the environment.
bool built_without_site();

// The CA file that requests to the site trust instead of the system's store: only in a build whose
// origin came from TICKREEL_SITE_ORIGIN, taken from TICKREEL_SITE_CA_FILE.
std::optional<std::filesystem::path> site_ca_file();

}  // namespace tickreel::httpclient
