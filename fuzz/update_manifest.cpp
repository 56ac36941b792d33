// What the maker's update site serves: the manifest latest.json read, its version compared, and a package's
// minisign signature checked against a fixed key (the key id, the signature over the package or its
// BLAKE2b-512, the trusted comment's signature and its "version:" field); and a public key's text read.
// An input is the manifest, the package, the Base64 of the .minisig text, the version it must name and
// the Base64 of a .pub text, cut apart by fuzz::kCut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "update/release.h"
#include "update/signature.h"
#include "update/version.h"

namespace {

using namespace tickreel;

// A minisign key made for the seed corpus only; its secret half signed the seeds and was thrown away.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjdDOTQwMTc1RTdGRDAyClJXUUMvZWQxQVpSOEQwQ0dUZkVJWkdHam95"
    "MndJcjdVSDNZenlDMVVET01PV2dCV2pTM1hxWXJRCg==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto key = update::read_public_key(kPublicKey);
    if (!key) std::abort();
    const auto parts = fuzz::cut(fuzz::as_text(data, size), 5);
    if (auto release = update::read_manifest(parts[0])) {
        if (!update::is_version(release->version) || !release->url.starts_with("https://")) std::abort();
        (void)update::is_newer(release->version, "1.7.1");
        (void)update::verify_package(*key, parts[1], release->signature, release->version);
    }
    (void)update::is_newer(parts[3], "1.7.1");
    (void)update::same_version(parts[3], "1.7.1");
    (void)update::verify_package(*key, parts[1], parts[2], parts[3]);
    (void)update::read_public_key(parts[4]);
    return 0;
}
