// Reading a webhook post's body: the notification's JSON text of a multipart/form-data body (its
// "payload_json" part) or of any other body (the whole of it).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

namespace tickreel::server {

// The refusal texts, which are also the 400 bodies.
inline constexpr std::string_view kNoBoundary = "multipart body without a boundary";
inline constexpr std::string_view kNoPayload = "no payload_json in the multipart body";

// The Content-Type header as the handler reads it: the empty text when it is missing or holds a byte
// other than TAB or visible ASCII.
std::string_view content_type_text(std::optional<std::string_view> header);

// The value of parameter `name` (ASCII case-insensitive) of a header value such as a Content-Type,
// without surrounding double quotes; nothing when the value has no ";" or no such parameter.
std::optional<std::string_view> header_param(std::string_view value, std::string_view name);

// The first position of `needle` (never empty) at or after `start`; nothing when absent or when
// `start` lies past the end. Linear in the haystack whatever the needle.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle, std::size_t start);

// The notification's JSON text: the "payload_json" part of a multipart/form-data body, or the whole body
// for any other media type. A refusal is one of kNoBoundary and kNoPayload. The view points into `body`.
std::expected<std::string_view, std::string_view> extract_payload_json(std::string_view content_type,
                                                                       std::string_view body);

}  // namespace tickreel::server
