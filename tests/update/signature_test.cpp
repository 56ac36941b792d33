/*
 * Checks verify_package and read_public_key against keys and signatures made by the real minisign
 * program, which has to be installed. The fixture makes a key pair and a small package in a
 * temporary folder, and each test signs that package and verifies the result. Refusals are told
 * apart by message, so a case passes only when the intended check is the one that refuses.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "update/signature.h"
#include "update_site.h"

namespace tickreel::update {
namespace {

using testing::SigningKey;
using testing::TempDir;

class Signatures : public ::testing::Test {
protected:
    // The folder has to be declared before the key and the package path, since both are built from
    // it and members are initialized in declaration order.
    TempDir dir;
    SigningKey key{dir.path(), "maker"};
    std::filesystem::path package = dir / "tickreel";

    void SetUp() override {
        // The literal is split because E is a hex digit: written as one, the escape would run on
        // into it.
        testing::write_text(package, std::string("\x7f") + "ELF package bytes");
    }
    PublicKey public_key() const { return read_public_key(key.public_base64()).value(); }
    std::string package_bytes() const { return testing::read_text(package); }
};

TEST_F(Signatures, PrehashedAndLegacySignaturesBothVerify) {
    for (bool legacy : {false, true}) {
        const auto signature = key.sign(package, "timestamp:1\tversion:1.8.0\tfile:tickreel", legacy);
        EXPECT_TRUE(verify_package(public_key(), package_bytes(), signature, "1.8.0")) << "legacy " << legacy;
    }
}

// A .pub file is a 56-byte comment line and a 57-byte key line, newlines included: 113 bytes,
// which Base64 pads to 38 groups of 4, or 152 characters.
TEST_F(Signatures, TheKeyIsTheBase64OfThePubFileAnd152Characters) {
    EXPECT_EQ(key.public_base64().size(), 152u);
    EXPECT_FALSE(read_public_key("bm90IGEga2V5").has_value());
}

TEST_F(Signatures, WhatDoesNotVerify) {
    SigningKey other(dir.path(), "other");
    const auto good = key.sign(package, "version:1.8.0");
    const auto by_other = other.sign(package, "version:1.8.0");

    // The trusted comment edited after signing.
    auto text = testing::read_text(dir / "tickreel.maker.minisig");
    // The text was read before the table below signs again: its 1.8.0-rc1 row writes to the same
    // .minisig path.
    const auto at = text.find("version:1.8.0");
    auto edited = text;
    // 13 is the length of "version:1.8.0". The row using this text asks for 1.9.0, so the version
    // matches and only the comment's own signature can refuse it.
    edited.replace(at, 13, "version:1.9.0");
    // A byte of the package flipped.
    auto flipped = package_bytes();
    // Flips the lowest bit of the "p" in "package"; the length stays the same.
    flipped[5] ^= 0x01;

    const struct {
        const char* what;
        std::string package;
        std::string signature;
        std::string version;
        const char* message;
    } cases[] = {
        {"another key", package_bytes(), by_other, "1.8.0", "the package is signed with another key"},
        {"an edited trusted comment", package_bytes(), testing::to_base64(edited), "1.9.0",
         "the signature's trusted comment doesn't verify"},
        {"a flipped package byte", flipped, good, "1.8.0", "the package's signature doesn't verify"},
        {"another version", package_bytes(), good, "1.8.1", "the signature is for another version"},
        {"version as a prefix", package_bytes(), key.sign(package, "version:1.8.0-rc1"), "1.8.0",
         "the signature is for another version"},
        {"not Base64", package_bytes(), "!!", "1.8.0", "the signature isn't Base64"},
    };
    for (const auto& c : cases) {
        auto verified = verify_package(public_key(), c.package, c.signature, c.version);
        ASSERT_FALSE(verified) << c.what;
        EXPECT_EQ(verified.error().message, c.message) << c.what;
    }
}

}  // namespace
}  // namespace tickreel::update
