// The fake maker's web service for tests: a CA and a certificate for 127.0.0.1 made with openssl, and
// the fake_site server started on a free port with a routes file the test writes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "platform/spawn.h"

namespace tickreel::testing {

class FakeSite {
public:
    // Makes its certificates and files in `folder`, which must exist and outlive the site.
    explicit FakeSite(std::filesystem::path folder) : dir_(std::move(folder)) {
        make_certificates();
        set_routes(nlohmann::json::array());
        start();
    }
    ~FakeSite() { stop(); }
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::filesystem::path request_log() const { return dir_ / "requests.jsonl"; }

    // Replaces every route; the next request is answered from the new list.
    void set_routes(const nlohmann::json& routes) {
        const auto tmp = dir_ / "routes.json.tmp";
        std::ofstream(tmp) << routes.dump();
        std::filesystem::rename(tmp, dir_ / "routes.json");
    }

    // The requests received so far, one JSON object each. A line without its end is a request the site is
    // still writing (a large body goes out in pieces): it counts once it is whole.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        const std::string text = fsutil::read_file(request_log()).value_or(std::string());
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        return out;
    }

    void stop() {
        if (child_.reaped()) return;
        child_.in.reset();
        if (!child_.wait_for(std::chrono::seconds(3))) child_.kill_and_wait();
    }

private:
    static std::filesystem::path program() { return std::filesystem::path(TICKREEL_BINARY_DIR) / "fake_site"; }

    void openssl(std::vector<std::string> args) {
        platform::SpawnOptions options;
        options.argv = {"openssl"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.cwd = dir_;
        platform::RunLimits limits;
        limits.time_limit = std::chrono::seconds(30);
        auto ran = platform::run(std::move(options), limits);
        if (!ran || !ran->status.success()) {
            throw std::runtime_error("openssl failed: " + (ran ? ran->err : error_text(ran.error())));
        }
    }

    void make_certificates() {
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
            head.insert(head.end(), ec.begin(), ec.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        openssl(with({"req", "-x509"},
                     {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tickreel Test CA", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
        openssl(with({"req"}, {"-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}));
        std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              "basicConstraints=CA:FALSE\n"
                                              "extendedKeyUsage=serverAuth\n";
        openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                 "cert.pem", "-days", "2", "-extfile", "server.ext"});
    }

    void start() {
        platform::SpawnOptions options;
        options.argv = {program().string(),          "--cert",   (dir_ / "cert.pem").string(),    "--key",
                        (dir_ / "key.pem").string(), "--routes", (dir_ / "routes.json").string(), "--log",
                        request_log().string()};
        options.in = platform::Stdio::pipe();
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("the fake site doesn't start: " + error_text(child.error()));
        child_ = std::move(*child);
        std::string line;
        char c = 0;
        while (::read(child_.out.get(), &c, 1) == 1 && c != '\n') line += c;
        if (!line.starts_with("port ")) throw std::runtime_error("the fake site didn't say its port");
        port_ = std::stoi(line.substr(5));
    }

    std::filesystem::path dir_;
    platform::Child child_;
    int port_ = 0;
};

}  // namespace tickreel::testing
