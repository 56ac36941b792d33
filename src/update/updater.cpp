/*
 * Fetches the release manifest and a release's package over HTTP and lets out only what passes its
 * checks. check turns a manifest into an offer when its version is newer than the running one.
 * download collects the package in memory under a size cap, compares its length with the announced
 * one and verifies the signature before returning it. Both share the same client options, and
 * failures come back as error results.
 */
#include "update/updater.h"

#include <chrono>

#include <fmt/format.h>

#include "net/httpclient.h"
#include "platform/environment.h"
#include "update/version.h"

namespace tickreel::update {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);

// The 30 s apply to connecting and to reading; no limit for the whole transfer is set here.
httpclient::ClientOptions client_options(const UpdaterConfig& config) {
    httpclient::ClientOptions options;
    options.read_timeout = kRequestTimeout;
    options.connect_timeout = kRequestTimeout;
    options.ca_file = config.ca_file;
    return options;
}

Status answered_success(const httpclient::Head& head) {
    if (head.success()) return {};
    return fail("the site answered " + head.status_text());
}

// Shifting by 20 bits divides by 1,048,576, so the cap of 209,715,200 bytes shows as 200.
std::string too_large() { return fmt::format("it's larger than {} MB, which no update is", kPackageCap >> 20); }

}  // namespace

Result<std::optional<Release>> Updater::check() const {
    auto options = client_options(config_);
    options.body_cap = kManifestCap;
    auto answer = httpclient::fetch(httpclient::get(config_.manifest_url), options);
    if (!answer) return fail(answer.error());
    if (auto ok = answered_success(answer->head); !ok) return fail(ok.error());
    auto release = read_manifest(answer->body);
    if (!release) return fail(release.error());
    // The signature doesn't date the release, so an older one offered by a hostile site is never taken.
    if (is_newer(release->version, kRunningVersion) != Newer::Yes) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
}

Result<std::string> Updater::download(const Release& release, const ProgressFn& progress,
                                      const std::atomic<bool>* cancel) const {
    auto options = client_options(config_);
    options.cancel = cancel;
    std::string package;
    std::optional<std::uint64_t> total;
    auto on_head = [&](const httpclient::Head& head) -> Status {
        if (auto ok = answered_success(head); !ok) return ok;
        total = head.content_length;
        // Refuses a package that is announced as too large before collecting its body.
        if (total && *total > kPackageCap) return fail(too_large());
        return {};
    };
    auto on_chunk = [&](std::string_view piece) -> Status {
        // Still needed after the header test, since the length may not be announced. Testing
        // before the append keeps `package` from growing past the cap.
        if (package.size() + piece.size() > kPackageCap) return fail(too_large());
        package.append(piece);
        if (progress) progress(package.size(), total);
        return {};
    };
    auto head = httpclient::send(httpclient::get(release.url), options, on_head, on_chunk);
    if (!head) return fail(head.error());
    // With 1,000 bytes announced, 900 received fail here with a clearer reason than a signature
    // mismatch. Without an announced length, this test is skipped.
    if (total && package.size() != *total) return fail("the download ended early");
    if (auto verified = verify_package(config_.key, package, release.signature, release.version); !verified) {
        return fail(verified.error());
    }
    return package;
}

Result<PublicKey> update_signing_key() {
    std::string key = TICKREEL_UPDATE_PUBLIC_KEY;
    // The environment is consulted only in a build without a site, so elsewhere it can't replace
    // the built-in key. An unset variable becomes an empty text and fails below.
    if (httpclient::built_without_site()) key = platform::env_value(platform::EnvVar::update_public_key).value_or("");
    if (key.empty()) return fail("this build has no update-signing key");
    return read_public_key(key);
}

}  // namespace tickreel::update
