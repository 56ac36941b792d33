/*
 * Finds the notification's text without copying: what it finds are views into its arguments, so
 * the body must outlive the result. extract_payload_json looks at the media type first and hands
 * back any other body whole. For multipart it gets the boundary through header_param, then
 * payload_part goes from delimiter to delimiter, reading each part's headers until one names the
 * payload. Positions are offsets into the whole body, so each search can start where the last one
 * ended.
 */
#include "server/multipart.h"

#include <cstring>
#include <string>

#include "base/text.h"

namespace tickreel::server {
namespace {

struct PartHeaders {
    bool is_payload = false;
    // Offset into the whole body of the first byte after the empty line; set only once that line
    // is reached.
    std::size_t content_start = 0;
};

// Reads a part's header lines from `pos` up to the empty line; nothing when a line has no line feed.
std::optional<PartHeaders> read_part_headers(std::string_view body, std::size_t pos) {
    PartHeaders part;
    while (true) {
        const auto lf = find_bytes(body, "\n", pos);
        if (!lf) {
            return std::nullopt;
        }
        std::string_view line = body.substr(pos, *lf - pos);
        pos = *lf + 1;
        // Lines may end in CRLF or a bare LF: without this a line of just "\r" would not count as
        // the empty one that ends the headers.
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            part.content_start = pos;
            return part;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // The header's name matches in any case, the part's name only exactly. From ` form-data;
        // name="payload_json"` header_param gives payload_json, already without its quotes.
        if (text::iequals_ascii(text::trim(line.substr(0, colon)), "content-disposition") &&
            header_param(line.substr(colon + 1), "name") == std::optional<std::string_view>("payload_json")) {
            part.is_payload = true;
        }
    }
}

// The first part with the right name wins. Each way the body can be malformed breaks out of the
// loop to the one refusal at the end.
std::expected<std::string_view, std::string_view> payload_part(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    auto at = find_bytes(body, delimiter, 0);
    while (at) {
        const std::size_t after = *at + delimiter.size();
        // Two dashes right after the delimiter mark the closing one, so no part follows.
        if (body.substr(after, 2) == "--") {
            break;
        }
        const auto lf = find_bytes(body, "\n", after);
        if (!lf) {
            break;
        }
        const auto part = read_part_headers(body, *lf + 1);
        if (!part) {
            break;
        }
        // A part ends where the next delimiter starts. Without one the body is cut short, and even
        // a payload part is refused rather than handed on incomplete.
        const auto next = find_bytes(body, delimiter, part->content_start);
        if (!next) {
            break;
        }
        if (part->is_payload) {
            std::string_view content = body.substr(part->content_start, *next - part->content_start);
            // The line break before a delimiter is not content, so one is taken off, and only one:
            // "{}\r\n\r\n" becomes "{}\r\n".
            if (content.ends_with('\n')) {
                content.remove_suffix(1);
            }
            if (content.ends_with('\r')) {
                content.remove_suffix(1);
            }
            return content;
        }
        at = next;
    }
    return std::unexpected(kNoPayload);
}

}  // namespace

std::string_view content_type_text(std::optional<std::string_view> header) {
    if (!header) {
        // An empty text is no multipart type, so extract_payload_json given it returns the whole
        // body.
        return {};
    }
    for (char c : *header) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 32 || b > 126)) {
            return {};
        }
    }
    return *header;
}

std::optional<std::string_view> header_param(std::string_view value, std::string_view name) {
    const std::size_t first = value.find(';');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(first + 1);
    while (true) {
        const std::size_t semi = rest.find(';');
        const std::string_view piece = rest.substr(0, semi);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && text::iequals_ascii(text::trim(piece.substr(0, eq)), name)) {
            std::string_view v = text::trim(piece.substr(eq + 1));
            // The length check leaves a lone quote character as it is, since one character can't
            // be both the opening and the closing quote.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                v = v.substr(1, v.size() - 2);
            }
            return v;
        }
        if (semi == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(semi + 1);
    }
}

std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle, std::size_t start) {
    // Also keeps an empty view's null pointer away from memmem, which must not be given one.
    if (needle.empty() || start > haystack.size() || haystack.size() - start < needle.size()) {
        return std::nullopt;
    }
    // glibc's memmem is linear in the haystack for any needle, unlike a naive search that a chosen
    // boundary could make quadratic over a 16 MiB body.
    const void* hit = ::memmem(haystack.data() + start, haystack.size() - start, needle.data(), needle.size());
    if (hit == nullptr) {
        return std::nullopt;
    }
    // Counted from the haystack's beginning, not from `start`: looking for "\n" in "a\nb\n" from 2
    // gives 3.
    return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

std::expected<std::string_view, std::string_view> extract_payload_json(std::string_view content_type,
                                                                       std::string_view body) {
    const std::string_view media = text::trim(content_type.substr(0, content_type.find(';')));
    if (!text::iequals_ascii(media, "multipart/form-data")) {
        return body;
    }
    const auto boundary = header_param(content_type, "boundary");
    if (!boundary) {
        return std::unexpected(kNoBoundary);
    }
    return payload_part(body, *boundary);
}

}  // namespace tickreel::server
