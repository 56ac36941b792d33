/*
 * Checks a downloaded package against a minisign public key and signature using libsodium.
 * read_public_key unpacks the key; verify_package unpacks the signature, compares key ids,
 * verifies the package and then the comment, and finally looks for the expected version in that
 * comment. Both entry points start libsodium first.
 */
#include "update/signature.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace tickreel::update {

namespace {

// Two bytes of algorithm, eight of key id, then the key or signature: 2 + 8 + 32 = 42 and 2 + 8 +
// 64 = 74 bytes.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init gives 1 when the library was already started, so only a negative result is a
    // failure. The static runs it once, even with several threads.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

// The text's lines without their line ends (LF or CR LF).
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", with no
    // empty line at the end.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text = text.substr(end + 1);
    }
    return out;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Compares whole words, so "version:1.2.30" in the comment doesn't pass for 1.2.3.
bool names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    while (!comment.empty()) {
        const auto end = comment.find_first_of(" \t");
        if (comment.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        comment = comment.substr(end + 1);
    }
    return false;
}

struct Minisig {
    std::string signature;  // algorithm, key id, signature
    std::string trusted_comment;
    std::string global_signature;
};

// Base64 is undone twice: once for the whole text, then for its second and fourth lines. The first
// line's content isn't looked at, and lines after the fourth are ignored. The exact sizes checked
// here are what lets verify_package use fixed offsets.
Result<Minisig> read_minisig(std::string_view base64_text) {
    const auto text = from_base64(base64_text);
    if (!text) return fail("the signature isn't Base64");
    const auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix))
        return fail("the signature isn't a minisign signature");
    Minisig sig;
    auto signature = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    if (!signature || signature->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) {
        return fail("the signature isn't a minisign signature");
    }
    sig.signature = std::move(*signature);
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    sig.global_signature = std::move(*global);
    return sig;
}

bool signature_holds(const PublicKey& key, std::string_view algorithm, std::string_view package,
                     const unsigned char* signature) {
    // "Ed" signs the package's own bytes; the other form signs its 64-byte BLAKE2b hash, made
    // without a key. verify_package has already turned away other algorithms.
    if (algorithm == "Ed") {
        return ::crypto_sign_verify_detached(signature, bytes(package), package.size(), key.key.data()) == 0;
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    ::crypto_generichash(hash, sizeof hash, bytes(package), package.size(), nullptr, 0);
    return ::crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) == 0;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_pub_text) {
    if (!sodium_ready()) return fail("libsodium doesn't start");
    const auto text = from_base64(base64_pub_text);
    const auto lines = text ? lines_of(*text) : std::vector<std::string_view>{};
    const auto raw = lines.size() >= 2 ? from_base64(lines[1]) : std::nullopt;
    // The size is tested before the fixed offsets below are used: bytes 2 to 9 are the key id and
    // 10 to 41 the key.
    if (!raw || raw->size() != kKeyBytes || raw->substr(0, 2) != "Ed") {
        return fail("the update-signing key isn't a minisign public key");
    }
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

Status verify_package(const PublicKey& key, std::string_view package, std::string_view signature,
                      std::string_view version) {
    if (!sodium_ready()) return fail("libsodium doesn't start");
    auto sig = read_minisig(signature);
    if (!sig) return fail(sig.error());
    const std::string_view algorithm = std::string_view(sig->signature).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return fail("the signature's algorithm isn't known");
    // Tells a package signed with a different key apart from a damaged one, which would otherwise
    // give the same failure.
    if (std::memcmp(key.key_id.data(), sig->signature.data() + 2, key.key_id.size()) != 0) {
        return fail("the package is signed with another key");
    }
    const auto* ed_signature = bytes(sig->signature) + 10;
    if (!signature_holds(key, algorithm, package, ed_signature)) return fail("the package's signature doesn't verify");
    // The second signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this package's signature.
    std::string signed_comment(sig->signature.substr(10));
    signed_comment += sig->trusted_comment;
    if (::crypto_sign_verify_detached(bytes(sig->global_signature), bytes(signed_comment), signed_comment.size(),
                                      key.key.data()) != 0) {
        return fail("the signature's trusted comment doesn't verify");
    }
    // Comes last, since the version in the comment means something only once the comment itself
    // has been verified. This stops a validly signed package of another version from passing as
    // this one.
    if (!names_version(sig->trusted_comment, version)) return fail("the signature is for another version");
    return {};
}

}  // namespace tickreel::update
