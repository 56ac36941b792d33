/*
 * An exclusive flock on a file in the instance folder decides which copy is the running one, and a
 * Unix socket beside it carries later starts. claim() either gets the lock, binds the socket and
 * returns an object owning both descriptors, or keeps trying hand_over() until it is acknowledged
 * or the deadline passes. In the running copy, serve() puts accept_loop() on a thread that checks
 * the peer's user, reads the message, acknowledges it and then calls the callback. Both sides rely
 * on one format: NUL-terminated strings, working folder first, with end of file as the end of the
 * message.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <chrono>

#include "base/clock.h"
#include "base/named_thread.h"
#include "platform/xdg.h"

namespace tickreel::platform {

namespace fs = std::filesystem;

namespace {

// Checked after each append, so a message of exactly 65536 bytes passes and the buffer can briefly
// hold up to 4096 bytes more.
constexpr std::size_t kMostMessageBytes = 64 * 1024;

// Makes the folder private to this user, refusing one that another user owns.
Status own_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::from_errno(errno, "Can't create " + dir.string()));
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link at this name fails the folder test below
    // even when it leads to a folder of ours.
    if (::lstat(dir.c_str(), &st) != 0) return fail(Error::from_errno(errno, "Can't open " + dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail(Error(dir.string() + " belongs to another user"));
    if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
    return {};
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing NUL, which the copy below includes: with a 108-byte
    // sun_path, 107 characters fit and 108 don't.
    if (path.native().size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

// Each string is terminated, not separated, so empty arguments survive: cwd "/a" with arguments
// "x" and "" becomes /a NUL x NUL NUL, which decode() turns back into the same three strings.
std::string encode(const SecondStart& start) {
    std::string out = start.cwd;
    out += '\0';
    for (const auto& a : start.args) {
        out += a;
        out += '\0';
    }
    return out;
}

// Takes any bytes: an empty message gives an empty cwd and no arguments, and a last string without
// its NUL runs to the end.
SecondStart decode(const std::string& bytes) {
    SecondStart start;
    std::size_t pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        auto end = bytes.find('\0', pos);
        if (end == std::string::npos) end = bytes.size();
        std::string part = bytes.substr(pos, end - pos);
        if (first) {
            start.cwd = std::move(part);
            first = false;
        } else {
            start.args.push_back(std::move(part));
        }
        pos = end + 1;
    }
    return start;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE could
        // end the program.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends the start to the running copy and waits for its one-byte acknowledgement.
bool hand_over(const fs::path& socket_path, const SecondStart& start) {
    auto addr = socket_address(socket_path);
    if (!addr) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Closing the writing half gives read_message() its end of file. Without it the other side
    // would wait out its poll and drop the message.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0 && send_all(fd, encode(start)) &&
              ::shutdown(fd, SHUT_WR) == 0;
    if (ok) {
        pollfd pfd{fd, POLLIN, 0};
        char ack = 0;
        ok = ::poll(&pfd, 1, 2000) == 1 && ::recv(fd, &ack, 1, 0) == 1;
    }
    ::close(fd);
    return ok;
}

std::optional<std::string> read_message(int fd) {
    std::string bytes;
    char buf[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) != 1) return std::nullopt;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > kMostMessageBytes) return std::nullopt;
    }
}

// The kernel recorded these credentials when the connection was made, so they don't depend on
// anything the peer sends.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

fs::path instance_dir() {
    if (auto runtime = xdg_runtime_dir()) return *runtime / "tickreel";
    return fs::path("/tmp") / ("tickreel-" + std::to_string(::getuid()));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& dir, const SecondStart& start,
                                                              bool& handed_over) {
    handed_over = false;
    if (auto made = own_private_dir(dir); !made) return fail(made.error());
    const fs::path lock_path = dir / "instance.lock";
    const fs::path socket_path = dir / "instance.sock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return fail(Error::from_errno(errno, "Can't open " + lock_path.string()));
    // The running copy may still be starting up: try the hand-over for a while before giving up.
    const auto deadline = SystemClock::instance().deadline_in(std::chrono::seconds(3));
    // The kernel drops a flock when its holder's descriptors close, even after a kill, so a
    // leftover lock file never blocks a start. Retrying the lock on each round also lets this
    // start take over when the running copy ends meanwhile.
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            ::close(lock_fd);
            return fail(Error::from_errno(err, "Can't lock " + lock_path.string()));
        }
        if (hand_over(socket_path, start)) {
            ::close(lock_fd);
            handed_over = true;
            return std::unique_ptr<SingleInstance>();
        }
        // Looked at only after a failed attempt, so at least one hand-over is tried even if the
        // time is already up.
        if (deadline.passed()) {
            ::close(lock_fd);
            return fail(Error("Another copy of Tickreel is running but doesn't answer"));
        }
        pause_for(std::chrono::milliseconds(50));
    }
    auto addr = socket_address(socket_path);
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socket_path.c_str());  // left behind by a copy that was killed; we hold the lock now
    // bind fails on a path that exists, hence the unlink before it. Once listen succeeds,
    // connections queue up even before serve() is called.
    if (!addr || listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        int err = errno;
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return fail(Error::from_errno(err, "Can't listen on " + socket_path.string()));
    }
    ::chmod(socket_path.c_str(), 0600);
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path));
}

SingleInstance::~SingleInstance() {
    // The thread is joined before its descriptors are closed, so accept_loop() can't use a closed
    // or reused number. The lock goes last: released earlier, a new copy could bind its socket and
    // have it removed by the unlink here.
    thread_.request_stop();
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);
}

bool SingleInstance::serve(std::function<void(SecondStart)> on_second_start) {
    auto thread = NamedThread::start(
        "second-start", [this, cb = std::move(on_second_start)](std::stop_token stop) { accept_loop(stop, cb); });
    if (!thread) return false;
    thread_ = std::move(*thread);
    return true;
}

void SingleInstance::accept_loop(std::stop_token stop, const std::function<void(SecondStart)>& on_second_start) {
    while (!stop.stop_requested()) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        // The 100 ms limit lets the loop look at the stop token when no connection comes.
        if (::poll(&pfd, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::optional<std::string> message;
        if (peer_is_us(fd)) message = read_message(fd);
        if (message) {
            char ack = 1;
            ::send(fd, &ack, 1, MSG_NOSIGNAL);
        }
        ::close(fd);
        // Called after the acknowledgement, so a slow callback doesn't use up the sender's
        // two-second wait. Later starts queue on the socket until it returns.
        if (message) on_second_start(decode(*message));
    }
}

}  // namespace tickreel::platform
