#include "server/request_framing.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/sat.h"
#include "base/text.h"

namespace tickreel::server {

namespace {

using Arrival = Framing::Arrival;
constexpr std::size_t npos = std::string_view::npos;

// A chunk-size line with its extensions; longer ones are refused.
constexpr std::size_t kChunkLineMax = 1024;
// What chunked framing may add to a body's size before the body counts as too large: an eighth of the
// body's limit and a little more. A body sent in tiny chunks (six bytes each for one of data) would
// otherwise take several times its limit of the gathering budget.
constexpr std::uint64_t kChunkOverhead = 64u << 10;
std::uint64_t chunked_most(std::uint64_t cap) { return cap + cap / 8 + kChunkOverhead; }

constexpr std::array<std::string_view, 9> kMethods = {"GET",  "HEAD",    "POST",  "PUT",  "DELETE",
                                                      "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool is_tchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != npos;
}
bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_tchar); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A field value's bytes: visible characters, blanks and any byte from 0x80 on; no other control.
bool is_value_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 ? u != 0x7f : c == '\t';
}
bool is_decimal(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// "METHOD target HTTP/1.x", single spaces between. 0 when it is one, else the status to refuse it with.
int request_line_status(std::string_view line) {
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == npos || first == last) return 400;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!is_token(method)) return 400;
    if (target.empty() || !std::ranges::all_of(target, [](char c) { return c > ' ' && c != 0x7f; })) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    if (std::ranges::find(kMethods, method) == kMethods.end()) return 501;
    return 0;
}

// The size on a chunk-size line (hex digits, then nothing or extensions after ";"); none when malformed.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        const int d = hex_digit(line[digits]);
        if (d < 0) break;
        if (size >> 60) return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(d);
    }
    if (digits == 0) return std::nullopt;
    const std::string_view rest = trim_blanks(line.substr(digits));
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    return size;
}

}  // namespace

RequestReader::RequestReader(BodyCap body_cap, HeadLimits limits) : body_cap_(std::move(body_cap)), limits_(limits) {}

Framing RequestReader::refuse(int status, std::string_view sentence) {
    done_ = Framing{.arrival = Arrival::refused, .status = status, .sentence = sentence};
    return *done_;
}

Framing RequestReader::read(std::string_view bytes) {
    if (done_) return *done_;
    if (head_end_ == 0) {
        Framing head = read_head(bytes);
        if (head_end_ == 0 || head.arrival != Arrival::partial) return head;
    }
    Framing body = read_body(bytes);
    body.expects_continue = expects_continue_;
    if (body.arrival != Arrival::partial) done_ = body;
    return body;
}

// Every line must end in CR LF: the framework skips a line ending in LF alone and would read a head
// otherwise than this. The request line comes first, then header fields, then a blank line.
Framing RequestReader::read_head(std::string_view bytes) {
    while (head_end_ == 0) {
        const std::size_t nl = bytes.find('\n', scanned_);
        const std::size_t line_max = scanned_ == 0 ? limits_.line : limits_.line + 2;
        if (nl == npos) {
            if (bytes.size() - scanned_ > line_max)
                return scanned_ == 0 ? refuse(414, kTargetTooLong) : refuse(431, kHeadTooLarge);
            if (bytes.size() > limits_.bytes) return refuse(431, kHeadTooLarge);
            return {};
        }
        std::string_view line = bytes.substr(scanned_, nl + 1 - scanned_);
        if (line.size() > line_max) return scanned_ == 0 ? refuse(414, kTargetTooLong) : refuse(431, kHeadTooLarge);
        if (nl + 1 > limits_.bytes) return refuse(431, kHeadTooLarge);
        const bool first = scanned_ == 0;
        scanned_ = nl + 1;
        if (!line.ends_with("\r\n")) return refuse(400, kHeadUnreadable);
        line.remove_suffix(2);
        if (line.find('\r') != npos) return refuse(400, kHeadUnreadable);
        if (first) {
            const int status = request_line_status(line);
            if (status == 501) return refuse(501, kMethodUnknown);
            if (status != 0) return refuse(status, kHeadUnreadable);
            continue;
        }
        if (line.empty()) {
            head_end_ = scanned_;
            const std::string_view request_line = bytes.substr(0, bytes.find(' '));
            const std::size_t target_at = request_line.size() + 1;
            const std::string_view target = bytes.substr(target_at, bytes.find(' ', target_at) - target_at);
            cap_ = body_cap_ ? body_cap_(request_line, target) : 0;
            break;
        }
        if (++fields_ > limits_.fields) return refuse(431, kHeadTooLarge);
        // A field name runs up to its colon with no blank before it, and a line that begins with a blank
        // (a folded continuation) is refused: each could hide a framing field from one reader or the other.
        const std::size_t colon = line.find(':');
        if (colon == npos || !is_token(line.substr(0, colon))) return refuse(400, kHeadUnreadable);
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (!std::ranges::all_of(value, is_value_byte)) return refuse(400, kHeadUnreadable);
        if (text::iequals_ascii(name, "content-length")) {
            // Digits alone, once: no sign, no list, no second field.
            if (content_length_ || !is_decimal(value)) return refuse(400, kBodyUnreadable);
            content_length_ = true;
            // A length past any route's limit is refused as too large, however many digits it has.
            for (char c : value) length_ = sat_add(sat_mul(length_, std::uint64_t{10}), std::uint64_t(c - '0'));
        } else if (text::iequals_ascii(name, "transfer-encoding")) {
            // Chunked alone, once; any other coding would be read to the connection's end.
            if (chunked_ || !text::iequals_ascii(value, "chunked")) return refuse(400, kBodyUnreadable);
            chunked_ = true;
        } else if (text::iequals_ascii(name, "expect") && text::iequals_ascii(value, "100-continue")) {
            expects_continue_ = true;
        }
    }
    // Both a length and a coding: where the body ends depends on the reader, so it is not read at all.
    if (content_length_ && chunked_) return refuse(400, kBodyUnreadable);
    return {};
}

Framing RequestReader::read_body(std::string_view bytes) {
    if (chunked_) return cap_ == 0 ? Framing{Arrival::head_only, head_end_} : read_chunks(bytes);
    if (length_ == 0) return {Arrival::whole, head_end_};
    if (length_ > cap_) return {Arrival::head_only, head_end_};
    if (bytes.size() - head_end_ < length_) return {};
    return {Arrival::whole, head_end_ + static_cast<std::size_t>(length_)};
}

// Chunk-size lines in hex, each chunk followed by CR LF, a zero chunk, then a blank line (no trailer
// fields: the framework reads none).
Framing RequestReader::read_chunks(std::string_view bytes) {
    if (scanned_ < head_end_) scanned_ = head_end_;
    for (;;) {
        if (scanned_ - head_end_ > chunked_most(cap_)) return refuse(413, kBodyTooLarge);
        const std::size_t nl = bytes.find('\n', scanned_);
        if (nl == npos) {
            if (bytes.size() - scanned_ > kChunkLineMax) return refuse(400, kBodyUnreadable);
            return {};
        }
        std::string_view line = bytes.substr(scanned_, nl + 1 - scanned_);
        if (line.size() > kChunkLineMax || !line.ends_with("\r\n")) return refuse(400, kBodyUnreadable);
        line.remove_suffix(2);
        const auto size = chunk_size(line);
        if (!size) return refuse(400, kBodyUnreadable);
        if (*size > cap_ - std::min(cap_, length_)) return refuse(413, kBodyTooLarge);
        if (*size == 0) {
            if (bytes.size() - (nl + 1) < 2) return {};
            if (bytes.substr(nl + 1, 2) != "\r\n") return refuse(400, kBodyUnreadable);
            return {Arrival::whole, nl + 3};
        }
        const std::size_t data_end = nl + 1 + static_cast<std::size_t>(*size);
        if (data_end + 2 - head_end_ > chunked_most(cap_)) return refuse(413, kBodyTooLarge);
        if (bytes.size() < data_end + 2) return {};
        if (bytes.substr(data_end, 2) != "\r\n") return refuse(400, kBodyUnreadable);
        length_ += *size;
        scanned_ = data_end + 2;
    }
}

std::uint64_t RequestReader::most_bytes() const {
    if (done_) return done_->arrival == Arrival::refused ? 0 : done_->length;
    if (head_end_ == 0) return limits_.bytes + 1;
    if (chunked_) return head_end_ + chunked_most(cap_) + kChunkLineMax + 1;
    return head_end_ + std::min(length_, cap_);
}

}  // namespace tickreel::server
