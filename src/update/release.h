// The release the maker's site offers: its manifest "latest.json" read, and the package's address and
// signature for this platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::update {

inline constexpr std::size_t kManifestCap = 1u << 20;
inline constexpr std::size_t kVersionCap = 64;
inline constexpr std::string_view kPlatformName = "linux-x86_64";

struct Release {
    std::string version;
    std::string notes;                // empty when the release has none
    std::optional<std::string> date;  // "pub_date" as written
    std::string url;                  // https only
    std::string signature;            // the Base64 of the whole .minisig text
    nlohmann::json manifest;

    bool operator==(const Release&) const = default;
};

// The manifest's text read: a version of at most 64 characters, optional notes, an optional RFC 3339
// pub_date, and the
// download: platforms["linux-x86_64"], else the top-level url and signature.
Result<Release> read_manifest(std::string_view text);

}  // namespace tickreel::update
