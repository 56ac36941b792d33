#include "server/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tickreel::server {

using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReadChunk = 4096;

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        default:
            return "Bad Request";
    }
}

}  // namespace

milliseconds to_ms(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

bool wait_for(int fd, short events, milliseconds limit) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

bool ConnectionStream::is_readable() const { return c_.has_buffered() || wait_for(socket(), POLLIN, read_limit()); }

bool ConnectionStream::is_writable() const { return wait_for(socket(), POLLOUT, write_limit_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (!c_.has_buffered()) {
        if (!is_readable()) return -1;
        if (size >= kReadChunk) return receive(ptr, size);
        c_.buffer.resize(kReadChunk);
        const ssize_t n = receive(c_.buffer.data(), kReadChunk);
        c_.buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        c_.begin = 0;
        if (n <= 0) return n;
    }
    const std::size_t taken = std::min(size, c_.buffer.size() - c_.begin);
    std::memcpy(ptr, c_.buffer.data() + c_.begin, taken);
    c_.take(taken);
    return static_cast<ssize_t>(taken);
}

// The framework hands a whole answer to one write, and a part of one to each write of a streamed answer.
// It goes out in what the socket takes at a time, each wait for the client within the write limit, so
// no send waits on a client that never reads.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    for (std::size_t sent = 0; sent < size;) {
        // A client that doesn't take its answer keeps the rest of it off the worker pool; with too many
        // such already, it loses its answer rather than hold a worker.
        if (!wait_for(socket(), POLLOUT, milliseconds(0)) &&
            (!ConnectionServer::answer_waits_for_client() || !is_writable()))
            return -1;
        const ssize_t n = ::send(socket(), ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
    return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(socket(), true, ip, port); }

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const { address_of(socket(), false, ip, port); }

// A request that a worker took before it was whole (too large to gather) still keeps its deadline.
milliseconds ConnectionStream::read_limit() const {
    if (!c_.request_deadline) return read_limit_;
    const auto left = milliseconds(*c_.request_deadline - steady_now());
    return std::clamp(left, milliseconds(0), read_limit_);
}

ssize_t ConnectionStream::receive(char* ptr, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(socket(), ptr, size, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool drop_input(int fd, std::vector<char>& scratch) {
    const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void send_refusal(int fd, const Framing& framing) {
    const std::string text = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        framing.status, reason_phrase(framing.status), framing.sentence.size(), framing.sentence);
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace tickreel::server
