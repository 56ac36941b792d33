// The framework's HTTP server with its connections kept here. Left to itself the framework serves a
// connection on one worker from its first byte to its close, so 32 idle connections (browser tabs, a
// stuck client, a sender of one byte a second) would leave no worker for the next request. Here a
// connection waits on one poller thread until its next request has come whole, head and body, within
// a deadline, and holds a worker only while that request is answered. A long-lived answer (a live
// view) runs on a thread of its own instead of a worker's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <httplib.h>

#include "base/error.h"
#include "server/request_framing.h"

namespace tickreel::server {

struct ConnectionOptions {
    std::size_t workers = 32;  // at most; started as connections wait for one
    // How long a connection whose last request went unread may still send before it is closed; what
    // it sends is dropped. Closing at once would reset the connection, and a client still sending
    // would lose the answer.
    std::chrono::milliseconds linger{2000};
    // How long a request may take to come whole from its first byte; a slower sender is dropped.
    std::chrono::milliseconds request_deadline{10000};
    // Requests gather on the poller, and are held while they are answered, up to this many bytes in all
    // past the first `free_bytes` of each; past it, connections with a large body still coming wait
    // unread until others have been answered. One connection takes at most a quarter of it.
    std::size_t gather_budget = 64u << 20;
    // What each connection may hold without drawing on the budget (a head may be this large), so that a
    // small request never waits behind large bodies.
    std::size_t free_bytes = 64u << 10;
    // Long-lived answers running at once on threads of their own; more are refused.
    std::size_t streams = 64;
    // Answers whose client has stopped taking them, written on threads of their own, each wait within
    // the write limit; past these, an answer whose client stops taking it is given up at once, so that
    // clients that don't read never hold the request workers.
    std::size_t stalled_writes = 128;
    // Connections open at once, so that they never take the descriptors the program's files need. One
    // more closes a waiting one: one whose answer was its last first, then the one that has waited
    // longest, idle or sending a request; one that brought the viewer's requests only when no other
    // waits. With none waiting, it closes itself.
    std::size_t max_connections = 512;
};

class ConnectionServer : public httplib::Server {
public:
    // A request whose body is over its cap is answered from its head, its body unread, and its
    // connection ends with the answer.
    ConnectionServer(ConnectionOptions options, BodyCap body_cap);
    ~ConnectionServer() override;
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Starts the poller, before the listener accepts anything; workers start as requests need them.
    Status start_connections();
    // Lets the system queue many connections for the listener at once, where the framework asks for 5.
    void widen_listen_queue();
    // Closes every connection and ends the threads; a request being answered fails with its connection.
    void stop_connections();

    // Called by a handler while it answers `request`: the connection ends with this answer, and nothing
    // sent after it is taken for another request (a body that could not be read).
    static void end_connection_after(const httplib::Request& request);
    // The request being answered on this thread came without its body, which is left unread: no route
    // takes one, or it is larger than its route takes.
    static bool body_left_unread();
    // Called by a handler whose answer lasts as long as the client watches: the rest of the answer is
    // written on a thread that no longer counts among the request workers. False when as many such
    // answers as allowed run already: the answer must be refused.
    static bool answer_is_long_lived();
    // Called when a write of the answer would wait for the client: the rest of it is written on a thread
    // that no longer counts among the request workers, while there are few such. False when as many
    // such answers as allowed wait already: the answer must be given up.
    static bool answer_waits_for_client();
    // Called by a handler while it answers: true once the client has closed the connection its request
    // came on, so that nobody will read the answer.
    static bool client_gone();
    // Called while a request of the viewer's own page is answered: its connection is kept the longest
    // when connections must be closed for room.
    static void connection_is_viewers();

    struct Connection;

private:
    class Pool;
    bool process_and_close_socket(socket_t sock) override;
    // What becomes of a connection once the requests it has sent are answered.
    enum class After { wait, linger, close };
    After serve(Connection& connection);

    ConnectionOptions options_;
    BodyCap body_cap_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace tickreel::server
