/*
 * Starts the built program as a child process and watches it from outside, through its log file,
 * its exit status and its HTTP server. A test takes a port from free_port, writes it into
 * config.json in a data folder, and then constructs a Program on that folder; the HTTP helpers ask
 * the same port. The child's pid is the state the Program methods share: it is positive while the
 * child has not been reaped, and wait_exit sets it to -1 once it has seen the end. After that,
 * terminate and the destructor send no signal, so a pid the kernel has given to another process is
 * not hit.
 */
#include "app/program.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_support.h"

namespace tickreel::testing {

namespace fs = std::filesystem;

// The kernel hands a socket bound to port 0 a port nobody holds. Closed at once, that port could be handed
// to another test (another step runs beside this one) before this test's program binds it, and the test
// would talk to that test's program. So the socket stays bound, without listening, until the test ends:
// the kernel hands the port to nobody else, while the program, which binds with SO_REUSEADDR as this
// socket does, may still listen on it.
std::uint16_t free_port() {
    static std::mutex lock;
    static std::vector<int> held;
    // Close-on-exec keeps the held sockets out of the programs started later, which would
    // otherwise inherit them across execv.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The bind asked for port 0; reading the address back is how the chosen port becomes known.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::lock_guard guard(lock);
    held.push_back(fd);
    return ntohs(addr.sin_port);
}

fs::path player_program() { return fs::path(TICKREEL_BINARY_DIR) / "tickreel"; }

fs::path test_program() { return fs::path(TICKREEL_BINARY_DIR) / "tickreel-test"; }

void write_config_with_port(const fs::path& data_dir, std::uint16_t port, bool recording) {
    fs::create_directories(data_dir);
    write_text(data_dir / "config.json", "{\"port\": " + std::to_string(port) +
                                             ", \"recordingEnabled\": " + (recording ? "true" : "false") + "}");
}

void write_config_reading_runelite(const fs::path& data_dir, std::uint16_t port) {
    fs::create_directories(data_dir);
    write_text(data_dir / "config.json", "{\"port\": " + std::to_string(port) + ", \"readRuneliteFiles\": true}");
}

Program::Program(fs::path data_dir, fs::path runtime_dir, std::vector<std::string> args,
                 std::optional<std::string> display, ProgramRun run)
    : data_dir_(std::move(data_dir)) {
    fs::create_directories(runtime_dir);
    // The runtime folder is for its owner alone, as the XDG rules ask of XDG_RUNTIME_DIR.
    fs::permissions(runtime_dir, fs::perms::owner_all);
    const std::string binary = (run.binary.empty() ? test_program() : run.binary).string();
    std::error_code ec;
    // Text already in the log belongs to earlier starts on this folder, and log() skips it. On a
    // first start there is no file, the size call fails and the offset is 0.
    auto size = fs::file_size(data_dir_ / "app.log", ec);
    log_start_ = ec ? 0 : size;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setenv("TICKREEL_DATA", data_dir_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        ::setenv("HOME", runtime_dir.c_str(), 1);
        // Without this removal the child would inherit the display of whoever runs the tests.
        if (display) {
            ::setenv("DISPLAY", display->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
        // These come last, so a test can replace or remove even the variables set just above, such
        // as TICKREEL_DATA.
        for (const auto& [name, value] : run.env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The array only points into binary and args, which outlive the execv call, and execv
        // needs the null pointer at its end. If the exec fails, the child leaves with 127 through
        // _exit, without running the test process's exit handlers a second time.
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
}

Program::~Program() {
    // A test that stops at a failed ASSERT gets here with its program still running. SIGKILL can't
    // be caught, so the wait that follows ends, and it leaves no zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Program::log() const {
    auto text = read_text(data_dir_ / "app.log");
    // A log set aside at start (app.old.log) makes a new, shorter one.
    return text.size() >= log_start_ ? text.substr(log_start_) : text;
}

bool Program::wait_for_log(const std::string& needle, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look, for a line written during the last sleep.
    return log().find(needle) != std::string::npos;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG this returns 0 while the child still runs, and the pid once it has ended
        // and been reaped.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is told apart from an exit as shells do it: SIGKILL, signal 9,
            // gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The time is checked after the look at the child. Running out leaves pid_ as it was, so a
        // caller may wait again.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<int> Program::terminate(std::chrono::milliseconds limit) {
    // The check matters beyond tidiness: kill with pid -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGTERM);
    return wait_exit(limit);
}

HttpAnswer http_get(std::uint16_t port, const std::string& path, std::chrono::seconds read_limit) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(read_limit);
    httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    auto res = client.Get(path, headers);
    // No answer at all, such as a refused connection or a timeout, becomes status 0 with the
    // error's name as the body. Callers can thus poll a server that isn't up yet without handling
    // exceptions.
    if (!res) return {0, httplib::to_string(res.error())};
    return {res->status, res->body};
}

HttpAnswer http_post(std::uint16_t port, const std::string& path, const std::string& body,
                     const std::string& content_type, std::chrono::seconds read_limit) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(read_limit);
    httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    auto res = client.Post(path, headers, body, content_type.c_str());
    // As in http_get, status 0 means the request got no HTTP answer.
    if (!res) return {0, httplib::to_string(res.error())};
    return {res->status, res->body};
}

}  // namespace tickreel::testing
