// The program's log in a file of the test process's own, read from a mark so each test sees its lines.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "state/log.h"

namespace tickreel::testing {

class TestLog {
public:
    static TestLog& instance() {
        static TestLog log;
        return log;
    }
    std::size_t mark() const { return text().size(); }
    std::string since(std::size_t mark) const {
        auto all = text();
        return mark < all.size() ? all.substr(mark) : std::string();
    }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    TestLog()
        : path_(std::filesystem::temp_directory_path() / ("tickreel-test-" + std::to_string(::getpid()) + ".log")) {
        std::filesystem::remove(path_);
        (void)state::open_log(path_);
    }
    ~TestLog() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    std::filesystem::path path_;
};

}  // namespace tickreel::testing
