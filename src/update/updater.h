// The self-updater: asks the maker's site for its manifest, downloads a release's package and checks its
// signature against the update-signing key built into the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "update/release.h"
#include "update/signature.h"

namespace tickreel::update {

// 200 × 1,048,576 bytes; a package of exactly that size is accepted.
inline constexpr std::uint64_t kPackageCap = 209'715'200;

struct UpdaterConfig {
    std::string manifest_url;
    PublicKey key;
    std::optional<std::filesystem::path> ca_file;  // the test site's CA instead of the system's store
};

// Bytes received so far and the announced total, after every piece.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    // The release on offer, or none when the site's version isn't newer than the running one.
    Result<std::optional<Release>> check() const;

    // The release's package, whole and with its signature checked. `cancel` abandons the transfer.
    Result<std::string> download(const Release& release, const ProgressFn& progress,
                                 const std::atomic<bool>* cancel) const;

private:
    UpdaterConfig config_;
};

// The update-signing key: the build's TICKREEL_UPDATE_PUBLIC_KEY, or, in a build without a site, the
// environment variable of that name. Fails with "this build has no update-signing key" without one.
Result<PublicKey> update_signing_key();

}  // namespace tickreel::update
