#include "server/request_framing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/sat.h"
#include "base/text.h"

namespace tickreel::server {

namespace {

using Arrival = Framing::Arrival;
constexpr std::size_t npos = std::string_view::npos;

struct BodyHeaders {
    std::optional<std::string> length;
    std::optional<std::string> transfer_encoding;
    bool expects_continue = false;
    bool encoded = false;  // a value the framework would percent-decode first
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The header lines between the request line and the blank line, as the framework reads them: a line
// that doesn't end in CR LF is skipped, the first of a repeated header counts.
BodyHeaders body_headers(std::string_view lines) {
    BodyHeaders found;
    while (!lines.empty()) {
        const std::size_t nl = lines.find('\n');
        std::string_view line = lines.substr(0, nl);
        lines.remove_prefix(nl == npos ? lines.size() : nl + 1);
        if (!line.ends_with('\r')) continue;
        line.remove_suffix(1);
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
        if (value.empty()) continue;
        const bool length = text::iequals_ascii(name, "content-length");
        const bool encoding = text::iequals_ascii(name, "transfer-encoding");
        if ((length || encoding) && value.find('%') != npos) found.encoded = true;
        if (length && !found.length) found.length = std::string(value);
        if (encoding && !found.transfer_encoding) found.transfer_encoding = std::string(value);
        if (text::iequals_ascii(name, "expect") && value == "100-continue") found.expects_continue = true;
    }
    return found;
}

// One line from `at`, with its LF; none while the LF hasn't come.
std::optional<std::string_view> line_at(std::string_view bytes, std::size_t at) {
    const std::size_t nl = bytes.find('\n', at);
    if (nl == npos) return std::nullopt;
    return bytes.substr(at, nl + 1 - at);
}

// A chunked body from `at`: chunk-size lines in hex, each chunk followed by CR LF, a zero chunk, then
// a blank line.
Framing chunked_from(std::string_view bytes, std::size_t at, std::uint64_t body_cap) {
    std::uint64_t total = 0;
    for (;;) {
        auto size_line = line_at(bytes, at);
        if (!size_line) return {};
        const std::string digits(*size_line);
        char* end = nullptr;
        errno = 0;
        const unsigned long size = std::strtoul(digits.c_str(), &end, 16);
        if (end == digits.c_str() || size == ULONG_MAX || errno == ERANGE) return {Arrival::unframed};
        total = sat_add(total, static_cast<std::uint64_t>(size));
        if (total > body_cap) return {Arrival::unframed};
        at += size_line->size();
        if (size == 0) {
            auto blank = line_at(bytes, at);
            if (!blank) return {};
            if (*blank != "\r\n") return {Arrival::unframed};
            return {Arrival::whole, at + blank->size()};
        }
        if (bytes.size() - at < size) return {};
        at += size;
        auto after = line_at(bytes, at);
        if (!after) return {};
        at += after->size();
        // The framework would stop there and take the rest for another request.
        if (*after != "\r\n") return {Arrival::unframed};
    }
}

bool is_chunked(const std::string& transfer_encoding) { return text::iequals_ascii(transfer_encoding, "chunked"); }

}  // namespace

Framing first_request(std::string_view bytes, std::uint64_t body_cap) {
    const std::size_t request_line_end = bytes.find('\n');
    if (request_line_end == npos) return {};
    const std::size_t blank = bytes.find("\n\r\n", request_line_end);
    if (blank == npos) return {};
    const std::size_t head_end = blank + 3;
    const BodyHeaders headers = body_headers(bytes.substr(request_line_end + 1, blank + 1 - (request_line_end + 1)));
    Framing framing = [&]() -> Framing {
        if (headers.encoded) return {Arrival::unframed};
        if (headers.transfer_encoding) {
            if (is_chunked(*headers.transfer_encoding)) return chunked_from(bytes, head_end, body_cap);
            if (!headers.length) return {Arrival::unframed};  // read to the connection's end
        }
        if (!headers.length) return {Arrival::whole, head_end};
        const std::uint64_t length = std::strtoull(headers.length->c_str(), nullptr, 10);
        if (length > body_cap) return {Arrival::unframed};
        if (bytes.size() - head_end < length) return {};
        return {Arrival::whole, head_end + static_cast<std::size_t>(length)};
    }();
    framing.expects_continue = headers.expects_continue;
    return framing;
}

}  // namespace tickreel::server
