// Packages signed with minisign's Ed25519 signatures, checked against the update-signing public key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 of a minisign `.pub` file's whole text.
Result<PublicKey> read_public_key(std::string_view base64_pub_text);

// Checks `signature` (the Base64 of a whole `.minisig` text) over `package`: the key id, the signature
// ("ED": over the package's BLAKE2b-512; "Ed": over the package itself), then the global signature over
// the trusted comment, which must name `version` in a field "version:<v>".
Status verify_package(const PublicKey& key, std::string_view package, std::string_view signature,
                      std::string_view version);

}  // namespace tickreel::update
