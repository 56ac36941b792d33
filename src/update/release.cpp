/*
 * Turns the manifest's text into a Release, or into a sentence saying what is wrong with it.
 * read_manifest checks size and JSON, then read_description fills version, notes and date, and
 * read_download fills the address and signature. The first fault ends the reading, so no
 * half-filled Release is returned.
 */
#include "update/release.h"

#include "base/time.h"
#include "json/reader.h"
#include "update/version.h"

namespace tickreel::update {

namespace {

// `where` opens the error sentence, as in: the download has no "url" text. An empty string passes.
Result<std::string> text_member(const nlohmann::json& object, std::string_view key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return fail(std::string(where) + " has no \"" + std::string(key) + "\" text");
    }
    return it->get<std::string>();
}

// platforms["linux-x86_64"] when the manifest has platforms, else the top level.
Result<const nlohmann::json*> download_entry(const nlohmann::json& manifest) {
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) return &manifest;
    // Once "platforms" exists there is no way back to the top level: a manifest listing only other
    // platforms fails even if it has a top-level url. The pointer returned points into `manifest`,
    // which must outlive it.
    const auto entry = platforms->is_object() ? platforms->find(kPlatformName) : platforms->end();
    if (!platforms->is_object() || entry == platforms->end() || !entry->is_object()) {
        return fail("the manifest has no download for " + std::string(kPlatformName));
    }
    return &*entry;
}

Status read_download(const nlohmann::json& manifest, Release& release) {
    auto entry = download_entry(manifest);
    if (!entry) return fail(entry.error());
    auto url = text_member(**entry, "url", "the download");
    auto signature = text_member(**entry, "signature", "the download");
    if (!url) return fail(url.error());
    if (!signature) return fail(signature.error());
    if (!url->starts_with("https://")) return fail("the download address isn't https");
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return {};
}

Status read_description(const nlohmann::json& manifest, Release& release) {
    auto version = text_member(manifest, "version", "the manifest");
    if (!version) return fail(version.error());
    // The cap counts bytes and comes first, so is_version isn't run on an overlong text.
    if (version->size() > kVersionCap || !is_version(*version)) return fail("the manifest's version isn't a version");
    release.version = std::move(*version);
    // A null "notes" counts as absent, while a null "pub_date" below is an error.
    if (const auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
        if (!notes->is_string()) return fail("the manifest's notes aren't text");
        release.notes = notes->get<std::string>();
    }
    if (const auto date = manifest.find("pub_date"); date != manifest.end()) {
        if (!date->is_string() || !time::parse_rfc3339_ms(date->get<std::string>())) {
            return fail("the manifest's pub_date isn't an RFC 3339 date");
        }
        release.date = date->get<std::string>();
    }
    return {};
}

}  // namespace

Result<Release> read_manifest(std::string_view text) {
    // Exactly 1,048,576 bytes still passes.
    if (text.size() > kManifestCap) return fail("the manifest is larger than 1 MiB");
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error().wrap("the manifest isn't JSON"));
    if (!parsed->is_object()) return fail("the manifest isn't a JSON object");
    Release release;
    if (auto read = read_description(*parsed, release); !read) return fail(read.error());
    if (auto read = read_download(*parsed, release); !read) return fail(read.error());
    // Moved last, because both readers above work on `parsed`.
    release.manifest = std::move(*parsed);
    return release;
}

}  // namespace tickreel::update
