// The framework's HTTP server with its connections kept here. Left to itself the framework serves a
// connection on one worker from its first byte to its close, so 32 idle connections (browser tabs, a
// stuck client) would leave no worker for the next request. Here a connection that waits for a
// request waits on one poller thread, and holds a worker only while a request is read and answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <httplib.h>

#include "base/error.h"

namespace tickreel::server {

struct ConnectionOptions {
    std::size_t workers = 32;  // at most; started as connections wait for one
    // How long a connection whose last request went unread may still send before it is closed; what
    // it sends is dropped. Closing at once would reset the connection, and a client still sending
    // would lose the answer.
    std::chrono::milliseconds linger{2000};
};

class ConnectionServer : public httplib::Server {
public:
    // A request for which this answers true ends its connection: its body is not read, its answer
    // says "Connection: close", and nothing after it is taken for another request.
    using EndsConnection = std::function<bool(const httplib::Request&)>;

    ConnectionServer(ConnectionOptions options, EndsConnection ends_connection);
    ~ConnectionServer() override;
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Starts the poller, before the listener accepts anything; workers start as requests need them.
    Status start_connections();
    // Lets the system queue many connections for the listener at once, where the framework asks for 5.
    void widen_listen_queue();
    // Closes every connection and ends the threads; a request being answered fails with its connection.
    void stop_connections();

    struct Connection;

private:
    class Pool;
    bool process_and_close_socket(socket_t sock) override;
    // What becomes of a connection once the requests it has sent are answered.
    enum class After { wait, linger, close };
    After serve(Connection& connection);

    ConnectionOptions options_;
    EndsConnection ends_connection_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace tickreel::server
