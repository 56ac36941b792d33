// The maker's site as the update tests meet it: a minisign key pair made with Debian's minisign, packages
// signed with it, the fake site serving latest.json and the package, and the environment pointing a
// build without a site at them.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_site_peer.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::testing {

inline std::string to_base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline void run_minisign(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    platform::SpawnOptions options;
    options.argv = {"minisign"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = cwd;
    options.in = platform::Stdio::null();
    platform::RunLimits limits;
    limits.time_limit = std::chrono::seconds(30);
    auto ran = platform::run(std::move(options), limits);
    if (!ran || !ran->status.success()) {
        throw std::runtime_error("minisign failed: " + (ran ? ran->err : error_text(ran.error())));
    }
}

// A minisign key pair in `folder` named `name`.pub and `name`.key.
struct SigningKey {
    std::filesystem::path folder;
    std::string name;

    SigningKey(std::filesystem::path dir, std::string key_name) : folder(std::move(dir)), name(std::move(key_name)) {
        run_minisign({"-G", "-W", "-f", "-p", name + ".pub", "-s", name + ".key"}, folder);
    }
    // The update-signing key as the program takes it: the Base64 of the .pub file's text.
    std::string public_base64() const { return to_base64(read_text(folder / (name + ".pub"))); }

    // The Base64 of the whole .minisig text of `file`; `legacy` signs the file itself ("Ed").
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        const auto sig = folder / (file.filename().string() + "." + name + (legacy ? ".legacy" : "") + ".minisig");
        std::vector<std::string> args{"-S", "-s",         name + ".key", "-m",           file.string(),
                                      "-x", sig.string(), "-t",          trusted_comment};
        if (legacy) args.insert(args.begin() + 1, "-l");
        run_minisign(args, folder);
        return to_base64(read_text(sig));
    }
};

// The fake site with a key and the environment that makes a build without a site use both.
class UpdateSite {
public:
    explicit UpdateSite(const std::filesystem::path& folder)
        : dir_(folder),
          site_(make_dir(folder / "site")),
          key_(make_dir(folder / "keys"), "update"),
          origin_env_("TICKREEL_SITE_ORIGIN", site_.origin()),
          ca_env_("TICKREEL_SITE_CA_FILE", site_.ca_file().string()),
          key_env_("TICKREEL_UPDATE_PUBLIC_KEY", key_.public_base64()) {}

    FakeSite& site() { return site_; }
    const FakeSite& site() const { return site_; }
    const SigningKey& key() const { return key_; }
    std::string origin() const { return site_.origin(); }

    // A package file whose bytes name `version`.
    std::filesystem::path package(const std::string& version, const std::string& bytes = {}) {
        const auto path = dir_ / ("tickreel-" + version);
        write_text(path, bytes.empty() ? "#!/bin/sh\necho tickreel " + version + "\n" : bytes);
        return path;
    }

    // latest.json offering `version` with `package` signed for `signed_version`, plus extra package route keys.
    void offer(const std::string& version, const std::filesystem::path& package, const std::string& signed_version,
               nlohmann::json package_route = nlohmann::json::object()) {
        const auto signature = key_.sign(package, "version:" + signed_version + "\tfile:tickreel");
        offer_signed(version, package, signature, std::move(package_route));
    }

    void offer_signed(const std::string& version, const std::filesystem::path& package, const std::string& signature,
                      nlohmann::json package_route = nlohmann::json::object()) {
        const nlohmann::json manifest = {
            {"version", version},
            {"notes", "Faster saves"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", origin() + "/download/tickreel"}, {"signature", signature}}}}}};
        package_route["path"] = "/download/tickreel";
        package_route["file"] = package.string();
        site_.set_routes(nlohmann::json::array(
            {{{"path", "/latest.json"}, {"body", manifest.dump()}, {"content_type", "application/json"}},
             package_route}));
    }

    // The number of requests for `path` so far.
    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : site_.requests()) n += r.value("path", "") == path;
        return n;
    }

private:
    static std::filesystem::path make_dir(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        return dir;
    }

    std::filesystem::path dir_;
    FakeSite site_;
    SigningKey key_;
    ScopedEnv origin_env_;
    ScopedEnv ca_env_;
    ScopedEnv key_env_;
};

}  // namespace tickreel::testing
