/*
 * Sends HTTPS requests through a libcurl that is loaded at run time, and finds the address of the
 * update site. Requests are built by value, and a bad header is stored in the request until send
 * returns it, before any connection is made. send runs one blocking transfer whose callbacks share
 * a Transfer on its stack: header lines are gathered, the head is handed over ahead of the first
 * body chunk, and progress calls watch for cancelling and silence. A callback that fails leaves
 * its error there, and send reports it in place of libcurl's own. fetch builds on send and
 * collects the body in memory up to a cap.
 */
#include "net/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/shared_library.h"

namespace tickreel::httpclient {

namespace {

constexpr std::string_view kPlaceholder = "replace-me";  // compared in lower case
constexpr std::string_view kNoSite = "This version of the app can't update itself (it has no download location yet).";

// Finds the marker anywhere in the origin and in any letter case, which works only while
// kPlaceholder itself is lower case.
bool holds_placeholder(std::string_view origin) {
    return text::ascii_lower(origin).find(kPlaceholder) != std::string::npos;
}

// A header value may hold visible characters, blanks and tabs; never line breaks (header injection).
bool valid_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        // The cast matters where char is signed: bytes of 0x80 and above would be negative there
        // and be refused as control characters.
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// Colons, blanks and line breaks are excluded, as they would end the name early in the header
// line.
bool valid_header_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// libcurl's functions, looked up when the first request is sent: a run that sends none never loads libcurl
// and what it links (TLS, Kerberos, LDAP, ...), which would cost every start time and memory.
#define TICKREEL_CURL_FUNCTIONS(X) \
    X(curl_global_init)            \
    X(curl_easy_init)              \
    X(curl_easy_setopt)            \
    X(curl_easy_getinfo)           \
    X(curl_easy_perform)           \
    X(curl_easy_cleanup)           \
    X(curl_easy_strerror)          \
    X(curl_slist_append)           \
    X(curl_slist_free_all)

// One pointer per name in the list above, typed from curl's own header, so a function added to the
// list is both declared and looked up.
struct Libcurl {
#define TICKREEL_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    TICKREEL_CURL_FUNCTIONS(TICKREEL_CURL_MEMBER)
#undef TICKREEL_CURL_MEMBER
};

constexpr std::string_view kLibcurlFile = "libcurl.so.4";

// One function that can't be found fails the whole load, so code holding a Libcurl can call its
// members without testing for null.
Result<Libcurl> load_libcurl() {
    auto library = platform::open_library(std::string(kLibcurlFile), kLibcurlFile);
    if (!library) return fail(library.error());
    Libcurl lib;
// Expands inside load_libcurl, so its return leaves that function at the first name that isn't
// found.
#define TICKREEL_CURL_LOOK_UP(name)                                                               \
    if (auto found = platform::look_up_function(*library, #name, kLibcurlFile, lib.name); !found) \
        return fail(found.error());
    TICKREEL_CURL_FUNCTIONS(TICKREEL_CURL_LOOK_UP)
#undef TICKREEL_CURL_LOOK_UP
#undef TICKREEL_CURL_FUNCTIONS
    lib.curl_global_init(CURL_GLOBAL_DEFAULT);
    return lib;
}

// Loaded once; a failure is kept and told to every request.
const Result<Libcurl>& loaded_libcurl() {
    // The language lets one thread initialise a local static while others wait, so
    // curl_global_init runs once even when several first requests start together.
    static const Result<Libcurl> loaded = load_libcurl();
    return loaded;
}

// Only called once a request found libcurl loaded.
const Libcurl& libcurl() { return *loaded_libcurl(); }

// Returns a view into the caller's text. Line ends are cut only at the back, where header lines
// carry them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// One transfer's bookkeeping, shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    // The pointers are borrowed from send's arguments and last only as long as that call. The
    // functions behind on_head and on_chunk may be empty, so they are tested before use.
    const HeadFn* on_head = nullptr;
    const ChunkFn* on_chunk = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    const BodySource* body_source = nullptr;
    // None turns the silence check off; cancelling still works.
    std::optional<std::chrono::milliseconds> read_timeout;
    const Clock* clock = nullptr;
    curl_off_t received = 0;  // body bytes as of the last change
    // Steady-clock time at which `received` last changed; send sets it to the start of the
    // transfer.
    std::int64_t last_data_ms = 0;
    Head head;
    std::string reason;
    Headers headers;
    // Keeps on_head to one call, whether the head is given by the first body chunk or, without a
    // body, at the end.
    bool head_given = false;
    std::optional<Error> stopped;  // a callback's failure
};

Status give_head(Transfer& t) {
    // Set before on_head runs, so a refusal doesn't lead to a second call.
    t.head_given = true;
    libcurl().curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
    // libcurl reports -1 when the length isn't known; content_length then stays unset instead of
    // becoming a huge unsigned number.
    curl_off_t length = -1;
    libcurl().curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) t.head.content_length = static_cast<std::uint64_t>(length);
    // HTTP/2 and later send no reason phrase, so the usual one for the status fills in.
    t.head.reason = t.reason.empty() ? std::string(standard_reason(t.head.status)) : t.reason;
    t.head.headers = t.headers;
    return *t.on_head ? (*t.on_head)(t.head) : Status{};
}

// Each header block (one per answer, redirects included) starts with its status line; only the last
// block is the final answer's.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // libcurl's data has no closing zero, so the length must come from the arguments.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Dropping what was gathered so far leaves only the newest block's headers, so a
        // redirect's don't mix with the final answer's.
        t.headers.clear();
        t.reason.clear();
        auto code_at = line.find(' ');
        // The reason follows the second blank: "HTTP/1.1 404 Not Found" gives "Not Found", and a
        // line with a single blank leaves it empty. The blank line that ends a block has no colon
        // and adds nothing.
        auto reason_at = code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
        if (reason_at != std::string_view::npos) t.reason = trim(line.substr(reason_at + 1));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Split at the first colon, so a value that holds colons itself stays whole.
        t.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // The head comes first so that on_head can refuse an answer by its status or length before a
    // byte of the body is passed on.
    if (!t.head_given) {
        if (auto s = give_head(t); !s) {
            t.stopped = s.error();
            // Makes curl_easy_perform return with a general write error; the real reason waits in
            // `stopped`.
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (*t.on_chunk) {
        if (auto s = (*t.on_chunk)(std::string_view(data, size * count)); !s) {
            t.stopped = s.error();
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // Any other count than the one offered would make libcurl abort the transfer.
    return size * count;
}

// libcurl's own low-speed check averages over several seconds; the read time-out is measured here
// exactly, from the last byte (or from the start while none has come).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Tested before the time-out, so a transfer that is both cancelled and silent reports the
    // cancelling. A non-zero return aborts.
    if (t.cancel && t.cancel->load()) {
        t.stopped = Error("The transfer was cancelled");
        return 1;
    }
    const auto& clock = *t.clock;
    // Tests for a change, not for growth, so a count that starts again lower also counts as data.
    if (dlnow != t.received) {
        t.received = dlnow;
        // With a limit of 30 s and the last change at 5,000 ms, the transfer goes on at 35,000 ms
        // and stops at the first call after that.
        t.last_data_ms = clock.steady_ms();
    } else if (t.read_timeout && clock.since(t.last_data_ms) > *t.read_timeout) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*t.read_timeout).count();
        t.stopped = Error("Operation timed out", {fmt::format("no data came for {} s", seconds)});
        return 1;
    }
    return 0;
}

size_t on_body_wanted(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    auto given = t.body_source->read(std::span<char>(buffer, size * count));
    // A failed source has to abort: returning 0 would tell libcurl that the body had ended.
    if (!given) {
        t.stopped = given.error();
        return CURL_READFUNC_ABORT;
    }
    // Keeps the count within the buffer that libcurl offered, whatever the source claims.
    return std::min(*given, size * count);
}

// Both deleters call through libcurl(), which needs a successful load; send makes its handle and
// list only after checking that.
struct CurlDeleter {
    void operator()(CURL* c) const { libcurl().curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { libcurl().curl_slist_free_all(l); }
};

// A body source goes first and makes the request a POST whatever `method` says. libcurl keeps
// pointers to the source and the body, so the request must outlive the transfer.
void set_method(CURL* c, const Request& request, Transfer& t) {
    if (request.body_source) {
        t.body_source = &*request.body_source;
        libcurl().curl_easy_setopt(c, CURLOPT_POST, 1L);
        // Announces the length up front, so the source has to deliver that many bytes.
        libcurl().curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body_source->length));
        libcurl().curl_easy_setopt(c, CURLOPT_READFUNCTION, on_body_wanted);
        libcurl().curl_easy_setopt(c, CURLOPT_READDATA, &t);
        return;
    }
    if (request.method == "GET") {
        libcurl().curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (request.method == "HEAD") {
        // Tells libcurl not to wait for a body; replacing only the method's name would leave it
        // waiting for the bytes the length header promises.
        libcurl().curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        return;
    }
    // The explicit size lets the body hold zero bytes, which would otherwise end it. POSTFIELDS
    // isn't copied, unlike libcurl's other string options.
    libcurl().curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    libcurl().curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    // PUT, DELETE and the like are sent as a POST with another method name, body included.
    if (request.method != "POST") libcurl().curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

void set_safety(CURL* c, const ClientOptions& options) {
    libcurl().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // The same limit for redirects: an answer that points to plain http ends in an error instead
    // of being followed.
    libcurl().curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    libcurl().curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    libcurl().curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    libcurl().curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host that was asked for; checking the peer alone
    // would accept a valid certificate of some other host.
    libcurl().curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replaces libcurl's default list of authorities, so only certificates that lead back to this
    // file are accepted.
    if (options.ca_file) libcurl().curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    // Sizes and digests are of the bytes as sent: never ask for or undo a compression.
    libcurl().curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Keeps libcurl from using signals for its time-outs, which would disturb the other threads of
    // the process.
    libcurl().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // curl_easy_setopt takes variable arguments and reads a long here, so the casts are required:
    // no conversion happens by itself.
    libcurl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (options.total_timeout)
        libcurl().curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
}

}  // namespace

std::string user_agent() { return "Tickreel/" TICKREEL_VERSION; }

Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

// The content type passes through with_header, so a bad one shows up as the request's error.
Request post(std::string url, std::string body, std::string content_type) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    return with_header(std::move(r), "Content-Type", content_type);
}

Request with_header(Request request, std::string name, std::string_view value) {
    // The first error stays and later calls change nothing, so calls can be chained and the result
    // checked once, by send.
    if (request.error) return request;
    if (!valid_header_name(name) || !valid_header_value(value)) {
        request.error = Error(fmt::format("The header {} can't hold that value", name));
        return request;
    }
    // Appends without looking for the same name, so setting a header twice sends it twice.
    request.headers.emplace_back(std::move(name), std::string(value));
    return request;
}

bool valid_install_id(std::string_view id) {
    return id.size() >= 16 && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

Request with_install_id(Request request, std::string_view install_id) {
    return with_header(std::move(request), "X-Install-Id", install_id);
}

// Gives "404 Not Found", or just the number when there is no reason.
std::string Head::status_text() const {
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Letter case is ignored, as HTTP header names require; of several headers with one name the first
// is returned.
std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (text::ascii_lower(k) == text::ascii_lower(name)) return v;
    }
    return std::nullopt;
}

std::string_view standard_reason(long status) {
    // The size must match the rows: too many don't compile, and too few would leave empty entries
    // with status 0.
    static constexpr std::array<std::pair<long, std::string_view>, 28> kReasons{{
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {507, "Insufficient Storage"},
    }};
    for (const auto& [code, text] : kReasons) {
        if (code == status) return text;
    }
    return {};
}

// Blocks until the transfer ends. Success means that an answer came, not that it was a good one: a
// 404 or 500 is returned as a Head, and the caller must look at the status.
Result<Head> send(const Request& request, const ClientOptions& options, const HeadFn& on_head,
                  const ChunkFn& on_chunk) {
    if (request.error) return fail(*request.error);
    if (const auto& loaded = loaded_libcurl(); !loaded) {
        return fail(Error("Can't make an HTTP client", {error_text(loaded.error())}));
    }
    std::unique_ptr<CURL, CurlDeleter> curl(libcurl().curl_easy_init());
    if (!curl) return fail("Can't make an HTTP client");
    CURL* c = curl.get();
    // libcurl counts the connect and total limits on real time, so the read limit is measured on it too.
    const Clock& real_clock = SystemClock::instance();
    Transfer t{.curl = c,
               .on_head = &on_head,
               .on_chunk = &on_chunk,
               .cancel = options.cancel,
               .read_timeout = options.read_timeout,
               .clock = &real_clock,
               .last_data_ms = real_clock.steady_ms()};

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // On failure curl_slist_append returns null and leaves the old list alone, so the result
        // goes into `next` first; writing it straight to `list` would lose the entries already
        // made. The text is copied, so the temporary string may go.
        curl_slist* next = libcurl().curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
        if (!next) {
            libcurl().curl_slist_free_all(list);
            return fail("Can't make an HTTP client");
        }
        list = next;
    }
    // libcurl keeps only the pointer, so the list has to live until the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    // Starts empty, so a failure for which libcurl writes no details adds no blank cause.
    char errbuf[CURL_ERROR_SIZE] = {};
    libcurl().curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    libcurl().curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
    libcurl().curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    libcurl().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    set_method(c, request, t);
    set_safety(c, options);
    libcurl().curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    libcurl().curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    libcurl().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    libcurl().curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line neither cancelling nor the read
    // time-out would work.
    libcurl().curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    libcurl().curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    libcurl().curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = libcurl().curl_easy_perform(c);
    // Comes before the test of `rc`, which in this case holds only libcurl's general code for an
    // aborted callback.
    if (t.stopped) return fail(*t.stopped);
    if (rc != CURLE_OK) {
        std::vector<std::string> causes;
        if (errbuf[0]) causes.emplace_back(errbuf);
        return fail(Error(libcurl().curl_easy_strerror(rc), std::move(causes)));
    }
    // No body arrived, as after HEAD or a 204, so on_body never gave the head; on_head can still
    // refuse here.
    if (!t.head_given) {
        if (auto s = give_head(t); !s) return fail(s.error());
    }
    return t.head;
}

Result<Response> fetch(const Request& request, const ClientOptions& options) {
    std::string body;
    auto head = send(request, options, {}, [&](std::string_view chunk) -> Status {
        // Tested before appending, so the body doesn't grow past the cap: with a cap of 1,000 and
        // 900 bytes held, a chunk of 100 fits and one of 101 ends the transfer.
        if (body.size() + chunk.size() > options.body_cap) {
            return fail(fmt::format("the answer is larger than {} bytes", options.body_cap));
        }
        body.append(chunk);
        return {};
    });
    if (!head) return fail(head.error());
    return Response{std::move(*head), std::move(body)};
}

Result<std::string> site_origin() {
    std::string origin = TICKREEL_SITE_ORIGIN_DEFAULT;
    // The environment is asked only when the build has no real origin, and its value must pass the
    // same test. A build with an origin ignores the variable.
    if (holds_placeholder(origin)) {
        auto env = platform::env_value(platform::EnvVar::site_origin);
        if (!env || env->empty() || holds_placeholder(*env)) return fail(std::string(kNoSite));
        origin = std::move(*env);
    }
    while (origin.ends_with('/')) origin.pop_back();
    // Trailing slashes are gone by now, so a path that begins with one can be appended directly.
    return origin;
}

bool built_without_site() { return holds_placeholder(TICKREEL_SITE_ORIGIN_DEFAULT); }

std::optional<std::filesystem::path> site_ca_file() {
    // As with the origin, a build that has a real site ignores the variable and keeps the default
    // authorities.
    if (!built_without_site()) return std::nullopt;
    auto env = platform::env_value(platform::EnvVar::site_ca_file);
    if (!env || env->empty()) return std::nullopt;
    return std::filesystem::path(*env);
}

}  // namespace tickreel::httpclient
