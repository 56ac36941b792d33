// A server with the RuneLite routes over a fresh RuneLite folder (the `runeliteDir` setting), HOME in a
// temp folder, and a /proc of the test's own for the stand-in client and the game window's process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "capture/peers.h"
#include "server/parts_builder.h"
#include "server/routes_runelite.h"
#include "server/server_fixture.h"
#include "support/fake_runelite.h"

namespace tickreel::testing {

class RuneliteRoutes : public ::testing::Test {
public:
    void SetUp() override {
        process_log();
        auto parts = make_parts(home_ / "data");
        // Set before the server is built, so its routes look for clients in the test's own /proc
        // from the first request and don't find a real one on the machine.
        parts.runelite->machine.proc_root = proc_.root();
        // Kept so that a test can note sources as heard in the same object the server's parts
        // hold.
        heard_from_ = parts.heard_from;
        // The parts are captured by value because they are a local of SetUp, while the function is
        // handed to a server that outlives it.
        server_ = std::make_unique<ServerFixture>(std::vector<server::RouteGroup>{[parts](server::RouteTable& table) {
                                                      server::add_runelite_routes(table, runelite_route_parts(parts));
                                                  }},
                                                  parts);
        state::change_settings(server_->state(), [&](state::Config& c) { c.runelite_dir = folder_; });
    }
    void TearDown() override { stop_stand_in(); }

    RawReply get(const std::string& target) {
        return server_->get(target, {"Origin: http://127.0.0.1:" + std::to_string(server_->port())});
    }

    RawReply post(const std::string& target, const std::string& body, const std::string& type = "application/json") {
        return raw_request(server_->port(), request_text("POST", target, server_->port(),
                                                         {"Content-Type: " + type, "Origin: http://127.0.0.1:" +
                                                                                       std::to_string(server_->port())},
                                                         body));
    }

    // Starting the process isn't enough: the routes see it only once its process ID is shown in
    // the fake /proc.
    void run_stand_in(const std::vector<std::string>& args = {}) {
        stand_in_ = start_stand_in(args);
        proc_.show(stand_in_->pid());
    }
    // A client with its game window: a copy of the fake game window named RuneLite on a private X server.
    void run_windowed_client(const std::vector<std::string>& args) {
        // The X server must be up before the window that is drawn on it; stop_stand_in takes them
        // down in the opposite order.
        xvfb_.emplace();
        std::filesystem::copy_file(fake_game_window_program(), home_ / "RuneLite",
                                   std::filesystem::copy_options::overwrite_existing);
        window_.emplace("320x200", "RuneLite", args, home_ / "RuneLite");
        proc_.show(window_->pid());
    }
    // Each process is hidden from the fake /proc before it is ended, so no entry is left for a
    // process that is gone. Does nothing when neither kind of client runs, so a test may call it
    // and TearDown can call it again.
    void stop_stand_in() {
        if (window_) {
            proc_.hide(window_->pid());
            window_.reset();
            xvfb_.reset();
        }
        if (!stand_in_) return;
        proc_.hide(stand_in_->pid());
        stand_in_->kill_and_wait();
        stand_in_.reset();
    }

    void set_no_profile_active() {
        auto path = folder_ / "profiles2" / "profiles.json";
        auto text = read_text(path);
        // Ends because each replacement removes one match and makes no new one. The 14 is the
        // length of the text searched for, quotes and space included.
        for (std::size_t at; (at = text.find("\"active\": true")) != std::string::npos;)
            text.replace(at, 14, "\"active\": false");
        write_text(path, text);
    }

    std::filesystem::path settings_file(const std::string& stem = "Main-123") const {
        return folder_ / "profiles2" / (stem + ".properties");
    }
    std::filesystem::path backups() const { return server_->dir() / "data" / "runelite-backups"; }

    // Puts the RuneLite folder back as it was made, for tables of cases in one test.
    struct ResetFolder {
        explicit ResetFolder(RuneliteRoutes& t) : t_(t) {}
        // Runs at the end of the scope that holds the object, so whatever a case wrote into the
        // folder is gone before the next case. The folder is made again at the same path, which
        // keeps folder_ and the server's setting valid.
        ~ResetFolder() {
            std::filesystem::remove_all(t_.folder_);
            make_runelite_folder(t_.home_.path());
        }
        RuneliteRoutes& t_;
    };

    // Removed so that client arguments set in the environment of whoever runs the tests can't
    // affect them.
    ScopedEnv no_runelite_args_{"RUNELITE_ARGS", std::nullopt};
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    std::filesystem::path folder_ = make_runelite_folder(home_.path());
    FakeProc proc_;
    std::optional<platform::Child> stand_in_;
    std::optional<Xvfb> xvfb_;
    std::optional<FakeGameWindow> window_;
    std::shared_ptr<const storage::HeardFrom> heard_from_;
    std::unique_ptr<ServerFixture> server_;
};

}  // namespace tickreel::testing
