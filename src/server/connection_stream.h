// The framework's reads and writes of a request over a held connection, and the poller's own short
// answers: reads come from the connection's buffer first, so what a client sent ahead stays with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include <httplib.h>

#include "server/connection.h"
#include "server/request_framing.h"

namespace tickreel::server {

std::chrono::milliseconds to_ms(time_t sec, time_t usec);

// Waits up to `limit` for `events` on `fd`; false when they didn't come.
bool wait_for(int fd, short events, std::chrono::milliseconds limit);

class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(ConnectionServer::Connection& connection, std::chrono::milliseconds read_limit,
                     std::chrono::milliseconds write_limit)
        : c_(connection), read_limit_(read_limit), write_limit_(write_limit) {}

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return c_.fd.get(); }

private:
    std::chrono::milliseconds read_limit() const;
    ssize_t receive(char* ptr, size_t size);

    ConnectionServer::Connection& c_;
    std::chrono::milliseconds read_limit_;
    std::chrono::milliseconds write_limit_;
};

// Reads and drops what a lingering connection sends; false once the client has gone.
bool drop_input(int fd, std::vector<char>& scratch);

// The poller's own answer to a request it refuses, sent without waiting.
void send_refusal(int fd, const Framing& framing);

}  // namespace tickreel::server
