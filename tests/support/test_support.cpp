#include "support/test_support.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "state/log.h"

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

std::filesystem::path process_log() {
    static const std::filesystem::path path = [] {
        static TempDir dir;  // lives until the test program ends
        auto file = dir.path() / "app.log";
        (void)state::open_log(file);
        return file;
    }();
    return path;
}

std::vector<std::string> log_lines_containing(const std::string& needle) {
    std::istringstream in(read_text(process_log()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
}

}  // namespace tickreel::testing
