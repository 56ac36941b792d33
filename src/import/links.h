// tickreel: links, as the desktop hands them to the program at start or while it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::import {

inline constexpr std::string_view kScheme = "tickreel";

// Exactly one argument after the program path, beginning (after white space) with "tickreel:" in any
// ASCII letter case.
bool is_scheme_argument(const std::vector<std::string>& args);

// A "tickreel:" argument of a start that isn't a scheme argument (the link came with other arguments), as
// the log quotes it; none when there is no such argument or the start is a scheme argument.
std::optional<std::string> ignored_link(const std::vector<std::string>& args);

// The 22-character share id of a text, or none.
std::optional<std::string> parse_share_id(std::string_view text);

// The share id of "tickreel://c/{id}" (scheme in any case, at most 64 bytes), or none.
std::optional<std::string> parse_deep_link(std::string_view text);

// The share id of a pasted link: the scheme form, or `origin` + "/c/" + the id; white space around it is
// allowed, and the trimmed text may be at most the origin's length plus 64 bytes.
std::optional<std::string> parse_pasted_link(std::string_view text, std::string_view origin);

// The first 80 characters, control characters as '?': a refused link as the log quotes it.
std::string clean_link_for_log(std::string_view text);

}  // namespace tickreel::import
