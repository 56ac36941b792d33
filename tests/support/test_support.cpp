#include "support/test_support.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "state/core/log.h"

namespace tickreel::testing {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tickreel-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedZone::ScopedZone(std::string zone) {
    env_.emplace("TZ", std::move(zone));
    ::tzset();
}

ScopedZone::~ScopedZone() {
    env_.reset();
    ::tzset();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_text(path, text);
}

namespace {

// The log a test case asked for, in a folder of its own that lives until the next case starts.
struct CaseLog {
    std::mutex lock;
    std::optional<TempDir> dir;
};

CaseLog& case_log() {
    static CaseLog log;
    return log;
}

// Every case starts with no log open, as it does when it runs alone in its own process.
class FreshLogForEachCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        state::close_log();
        std::lock_guard hold(case_log().lock);
        case_log().dir.reset();
    }
};

[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLogForEachCase);
    return true;
}();

}  // namespace

std::filesystem::path process_log() {
    auto& log = case_log();
    std::lock_guard hold(log.lock);
    if (!log.dir) {
        log.dir.emplace();
        (void)state::open_log(*log.dir / "app.log");
    }
    return *log.dir / "app.log";
}

std::vector<std::string> log_lines_containing(const std::string& needle) {
    std::istringstream in(read_text(process_log()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
}

}  // namespace tickreel::testing
