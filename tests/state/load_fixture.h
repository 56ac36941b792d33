// A data folder and a home folder of the test's own for loading the application state, and the lines the
// load wrote to the test program's log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "state/load.h"
#include "support/test_support.h"

namespace tickreel::testing {

// The log lines (time stamps cut off) written since the watch was made.
class LogWatch {
public:
    LogWatch() : start_(std::filesystem::file_size(process_log())) {}

    std::vector<std::string> lines() const {
        std::istringstream in(read_text(process_log()).substr(start_));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line.size() > 24 ? line.substr(24) : "");
        return out;
    }

    std::vector<std::string> containing(const std::string& needle) const {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }

    // The index of the first line that starts with `prefix`, or none.
    std::optional<std::size_t> index_of(const std::string& prefix) const {
        auto all = lines();
        auto it = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        if (it == all.end()) return std::nullopt;
        return static_cast<std::size_t>(it - all.begin());
    }

private:
    std::uintmax_t start_;
};

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)process_log();  // the test program's log takes the slot before any load can
        std::filesystem::create_directories(home_);
    }

    std::unique_ptr<state::AppState> load() { return state::load_app_state(data_).state; }

    // The event records as start-up reads them, once the state is loaded.
    storage::EventRecords load_events() {
        (void)load();
        return state::load_event_records(data_, clock_);
    }

    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((data_ / name).parent_path());
        write_text(data_ / name, text);
    }

    TempDir root_;
    std::filesystem::path data_ = root_ / "data";
    std::filesystem::path home_ = root_ / "home";
    ScopedEnv home_env_{"HOME", home_.string()};
    ScopedEnv config_env_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    ScopedEnv window_env_{"TICKREEL_WINDOW", std::nullopt};
    ManualClock clock_{1'800'000'000'000};
};

}  // namespace tickreel::testing
