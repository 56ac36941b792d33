/*
 * Gives test programs temporary folders, environment overrides that undo themselves, file reading
 * and writing, a log per test case, and footage kept between runs. The open log is shared state:
 * process_log opens it on demand, and a gtest listener closes it and drops its folder before the
 * next case. made_once works across processes instead, through a lock file and a final rename in
 * the build folder.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "state/core/log.h"

namespace tickreel::testing {

TempDir::TempDir() {
    // mkdtemp writes the real name over the six X's, so it needs a string of its own to change,
    // and templ holds the folder's path afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "tickreel-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken permissions off the folder, and its entries can't be removed without
    // them. The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate getenv's pointer. An unset variable
    // leaves old_ empty, which differs from one set to an empty string.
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
    // Reset by hand because a member is destroyed only after this body, and tzset has to run once
    // the old TZ is back.
    env_.reset();
    ::tzset();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that can't be opened gives an empty string, the same as an empty file.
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
    // Built on first use, so it doesn't depend on the order in which static objects are
    // initialised.
    static CaseLog log;
    return log;
}

// Every case starts with no log open, as it does when it runs alone in its own process.
class FreshLogForEachCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        // The log is closed before its folder goes.
        state::close_log();
        std::lock_guard hold(case_log().lock);
        case_log().dir.reset();
    }
};

// The bool exists only to run this before main. gtest owns the appended listener and deletes it.
[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLogForEachCase);
    return true;
}();

}  // namespace

std::filesystem::path process_log() {
    auto& log = case_log();
    // Held over both the check and the opening, so threads asking at once share one folder.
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

namespace {

// The file's last change (following links) as a number, or 0 when it can't be read.
std::int64_t changed_at(const std::filesystem::path& file) {
    std::error_code ec;
    const auto at = std::filesystem::last_write_time(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(at.time_since_epoch().count());
}

}  // namespace

std::filesystem::path made_once(const std::string& name,
                                const std::function<bool(const std::filesystem::path&)>& make) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(TICKREEL_BINARY_DIR) / "test-footage";
    std::error_code ec;
    fs::create_directories(root, ec);
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    const fs::path ffmpeg = platform::find_program("ffmpeg").value_or("");
    // A rebuilt test program or a replaced FFmpeg has another write time, hence another hash and
    // another folder name.
    const std::string stamp =
        fmt::format("{}|{}|{}|{}", program.string(), changed_at(program), ffmpeg.string(), changed_at(ffmpeg));
    const fs::path made = root / fmt::format("{}.{:016x}", name, std::hash<std::string>{}(stamp));
    // Closed on exec, so a program that `make` starts can't inherit the descriptor and keep the
    // lock held.
    const int lock = ::open((root / (name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // Looked up only under the lock: a process that waited finds what the one before it made.
    bool ready = fs::is_directory(made, ec);
    if (!ready) {
        // What an older program or FFmpeg made goes: nothing reads it any more.
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            // The dot keeps "clip" from matching "clip2.…", and the folder check spares
            // "clip.lock".
            if (entry.is_directory() && entry.path().filename().string().starts_with(name + "."))
                fs::remove_all(entry.path(), ec);
        }
        const fs::path making = root / (name + ".making");
        fs::remove_all(making, ec);
        fs::create_directories(making, ec);
        ready = make(making);
        // The rename comes last, so a folder under the final name is a finished one; an
        // interrupted run leaves only ".making", which the next one clears.
        if (ready) fs::rename(making, made, ec);
        ready = ready && !ec;
        if (!ready) fs::remove_all(making, ec);
    }
    if (lock >= 0) ::close(lock);
    return ready ? made : fs::path();
}

}  // namespace tickreel::testing
