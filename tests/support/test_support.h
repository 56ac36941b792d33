// Helpers every test program shares: temporary folders and environment overrides.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tickreel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable for the scope, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The process's time zone (TZ) set to `zone` for the scope; programs started meanwhile inherit it.
class ScopedZone {
public:
    explicit ScopedZone(std::string zone);
    ~ScopedZone();
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<ScopedEnv> env_;
};

std::string read_text(const std::filesystem::path& path);

// The program's log, opened in a temporary file the first time a test case asks, so the case can read what
// was logged. Each case starts with no log open, as it does alone in its own process (the test programs run
// each case so under ctest, and all in one process when run by hand).
std::filesystem::path process_log();
// The log's lines that contain `needle`.
std::vector<std::string> log_lines_containing(const std::string& needle);
void write_text(const std::filesystem::path& path, const std::string& text);
// write_text, making the file's folders first.
void write_file(const std::filesystem::path& path, const std::string& text);

// A folder that `make` fills once for every case that asks for it by `name` (which says what goes in it):
// footage FFmpeg takes long to make, which many cases read. It is kept in the build folder, made again when
// the test program asking or the FFmpeg on the PATH changed (so a name belongs to one test program), and made
// under a lock, so cases run side by side wait for the one making it. Cases copy what they use out of it and
// change only their copies. Empty when `make` failed.
std::filesystem::path made_once(const std::string& name, const std::function<bool(const std::filesystem::path&)>& make);

}  // namespace tickreel::testing
