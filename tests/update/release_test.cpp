/*
 * Runs read_manifest over manifest texts written out in the tests, so neither a site nor a file is
 * needed. One test follows the texts that are accepted and checks which download wins and which
 * fields come through as written. The other walks a table of refused texts and pins the exact
 * message for each, so rewording a message in the reader breaks a row here.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/release.h"

namespace tickreel::update {
namespace {

TEST(Manifest, ThePlatformEntryWinsOverTheTopLevelDownload) {
    auto release = read_manifest(R"({"version":"1.8.0","notes":"n","pub_date":"2026-12-01T10:00:00.5+01:00",
        "url":"https://a/top","signature":"top",
        "platforms":{"linux-x86_64":{"url":"https://a/linux","signature":"s"}}})");
    ASSERT_TRUE(release) << error_text(release.error());
    EXPECT_EQ(release->url, "https://a/linux");
    EXPECT_EQ(release->signature, "s");
    EXPECT_EQ(release->date, "2026-12-01T10:00:00.5+01:00");
    EXPECT_EQ(read_manifest(R"({"version":"1.8.0","url":"https://a/top","signature":"t"})")->url, "https://a/top");
    EXPECT_EQ(read_manifest(R"({"version":"1.8.0","url":"https://a/top","signature":"t"})")->notes, "");
}

TEST(Manifest, Refusals) {
    // The notes alone are kManifestCap characters long, so the JSON around them is what takes the
    // text past the cap.
    const std::string big_notes(kManifestCap, 'x');
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"[1]", "the manifest isn't a JSON object"},
        {"{", "the manifest isn't JSON"},
        {R"({"version":"1.8.0","version":"1.9.0","url":"https://a","signature":"s"})", "the manifest isn't JSON"},
        {R"({"version":"v1.8.0","url":"https://a","signature":"s"})", "the manifest's version isn't a version"},
        {R"({"version":")" + std::string(60, '1') + R"(.0.0","url":"https://a","signature":"s"})",
         "the manifest's version isn't a version"},
        {R"({"version":"1.8.0","pub_date":"yesterday","url":"https://a","signature":"s"})",
         "the manifest's pub_date isn't an RFC 3339 date"},
        {R"({"version":"1.8.0","pub_date":5,"url":"https://a","signature":"s"})",
         "the manifest's pub_date isn't an RFC 3339 date"},
        {R"({"version":"1.8.0","url":"http://a","signature":"s"})", "the download address isn't https"},
        {R"({"version":"1.8.0","platforms":{"windows-x86_64":{"url":"https://a","signature":"s"}}})",
         "the manifest has no download for linux-x86_64"},
        {R"({"version":"1.8.0","url":"https://a"})", "the download has no \"signature\" text"},
        {R"({"notes":"n","url":"https://a","signature":"s"})", "the manifest has no \"version\" text"},
        {R"({"version":"1.8.0","notes":")" + big_notes + R"(","url":"https://a","signature":"s"})",
         "the manifest is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        auto read = read_manifest(c.text);
        ASSERT_FALSE(read) << c.message;
        // Only the first 80 characters are printed on a mismatch, or the oversized manifest would
        // flood the log.
        EXPECT_EQ(read.error().message, c.message) << c.text.substr(0, 80);
    }
}

}  // namespace
}  // namespace tickreel::update
