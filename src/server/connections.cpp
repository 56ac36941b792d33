#include "server/connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "platform/poller.h"
#include "platform/unique_fd.h"
#include "server/connection.h"
#include "server/connection_stream.h"
#include "server/request_framing.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

using std::chrono::milliseconds;

// No connection takes more of the gathering budget than this part of it.
constexpr std::size_t kShares = 4;
constexpr Framing kOverShare{.arrival = Framing::Arrival::refused, .status = 413, .sentence = kBodyTooLarge};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Why a worker thread no longer counts among the workers while it answers.
enum class OffPool { no, stream, stalled_write };

// The framework hands each accepted socket to its task queue; parking it takes no time, so the
// listener's own thread does it.
class ParkAtOnce final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

// Connections waiting on the poller, connections ready for a worker, and the threads.
class ConnectionServer::Pool {
public:
    Pool(ConnectionServer& server, platform::Poller poller) : server_(server), poller_(std::move(poller)) {}
    ~Pool() { stop(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Threads cost time at start, when the first answer is wanted soonest, so workers start only as
    // connections wait for one, up to `max_workers`.
    Status start(std::size_t max_workers) {
        max_workers_ = std::max<std::size_t>(1, max_workers);
        std::lock_guard lock(mutex_);
        return start_thread("http-wait", [this] { poll_loop(); });
    }

    milliseconds keep_alive_limit() const { return milliseconds(server_.keep_alive_timeout_sec_ * 1000); }

    // A newly accepted connection; past the cap, one that waits makes room for it.
    void admit(int sock) {
        auto connection = std::make_unique<Connection>(sock, open_);
        {
            std::lock_guard lock(mutex_);
            if (open_ > server_.options_.max_connections && !close_longest_waiting()) return;
        }
        park(std::move(connection), false, keep_alive_limit());
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
            for (auto& [fd, connection] : parked_) poller_.drop(fd);
            parked_.clear();
            ready_.clear();
            gathered_ = 0;
        }
        ready_cv_.notify_all();
        poller_.wake();
        std::vector<NamedThread> joining;
        {
            std::lock_guard lock(mutex_);
            joining = std::move(threads_);
        }
        joining.clear();  // joins; no thread starts once stopping
    }

    // The connection waits on the poller until its next request has come whole, or its time runs out.
    // Bytes of that request that came already start its deadline now.
    void park(std::unique_ptr<Connection> connection, bool lingering, milliseconds limit) {
        Connection& c = *connection;
        c.lingering = lingering;
        c.continued = false;
        c.starved = false;
        c.body_unread = false;
        c.reader.emplace(server_.body_cap_);
        c.request_deadline.reset();
        c.waiting_since = steady_now();
        c.deadline = c.waiting_since + limit.count();
        if (!lingering && c.has_buffered()) start_request(c);
        const int fd = c.fd.get();
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        auto at = parked_.insert_or_assign(fd, std::move(connection)).first;
        if (!poller_.watch(fd)) {
            parked_.erase(at);
            return;
        }
        recount(*at->second);
        // A request sent ahead may have come whole already, and no more input would tell the poller.
        if (!lingering && at->second->has_buffered()) settle(at, false, true);
    }

    // The worker answering on this thread gives itself up to a long-lived answer; another may start.
    static bool release_current_worker(OffPool why) {
        if (!current_.pool) return false;
        if (current_.off_pool != OffPool::no) return true;
        return current_.pool->release(current_, why);
    }
    static void end_current_connection() {
        if (current_.connection) current_.connection->ends = true;
    }
    static void current_is_viewers() {
        if (current_.connection) current_.connection->viewers = true;
    }
    static int current_fd() { return current_.connection ? current_.connection->fd.get() : -1; }
    static bool current_body_unread() { return current_.connection && current_.connection->body_unread; }

private:
    // What a worker thread is doing, for the handlers it calls.
    struct Current {
        Pool* pool = nullptr;
        Connection* connection = nullptr;
        OffPool off_pool = OffPool::no;
    };
    static thread_local Current current_;

    enum class Gathered { waiting, ready, gone };

    void start_request(Connection& c) const {
        c.waiting_since = steady_now();
        c.request_deadline = c.waiting_since + server_.options_.request_deadline.count();
        c.deadline = *c.request_deadline;
    }

    void poll_loop() {
        for (;;) {
            const auto ready = poller_.wait(until_next_deadline());
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (int fd : ready) take_ready(fd);
            close_expired();
        }
    }

    // A connection parked meanwhile has at least a whole second to wait, so the poller never sleeps
    // past its deadline.
    milliseconds until_next_deadline() {
        std::lock_guard lock(mutex_);
        const auto now = steady_now();
        auto next = now + 1000;
        for (const auto& [fd, connection] : parked_) next = std::min(next, connection->deadline);
        return milliseconds(std::max<std::int64_t>(0, next - now));
    }

    // Under the lock.
    void take_ready(int fd) {
        auto at = parked_.find(fd);
        if (at == parked_.end()) return;
        Connection& c = *at->second;
        if (c.lingering) {
            if (!drop_input(fd, scratch_)) close_parked(at);
            return;
        }
        bool room = true;
        const bool ended = gather(c, room);
        settle(at, ended, room);
    }

    // Reads what the client has sent so far (under the lock, never waiting), up to what its request may
    // take and what the budget leaves; true once the client has gone. `room` turns false when the budget
    // stopped the reading. Bytes are read into the poller's own buffer first, so a connection holds only
    // room for what it has sent.
    bool gather(Connection& c, bool& room) {
        for (;;) {
            const std::uint64_t most = c.reader->most_bytes();
            const std::size_t wanted = static_cast<std::size_t>(most - std::min<std::uint64_t>(most, c.buffered().size()));
            const std::size_t allowed = room_for(c);
            const std::size_t size = std::min({kGatherChunk, wanted, allowed});
            if (size == 0) {
                room = wanted == 0 || allowed > 0;
                return false;
            }
            const ssize_t n = ::recv(c.fd.get(), scratch_.data(), size, MSG_DONTWAIT);
            if (n > 0) {
                if (!c.request_deadline) start_request(c);
                keep(c, std::string_view(scratch_.data(), static_cast<std::size_t>(n)), most);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    // Under the lock: what becomes of a parked connection after its bytes have been read.
    void settle(std::unordered_map<int, std::unique_ptr<Connection>>::iterator at, bool ended, bool room) {
        Connection& c = *at->second;
        const Framing framing = c.reader->read(c.buffered());
        switch (framing.arrival) {
            case Framing::Arrival::partial:
                if (ended) return close_parked(at);
                // Past its share the request can never come whole here: it is too large.
                if (!room && c.counted >= share()) return refuse(c, kOverShare);
                if (!room) return starve(c);
                if (framing.expects_continue && !c.continued) {
                    c.continued = true;
                    ::send(c.fd.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                return;
            case Framing::Arrival::refused:
                return refuse(c, framing);
            case Framing::Arrival::whole:
            case Framing::Arrival::head_only:
                break;
        }
        c.body_unread = framing.arrival == Framing::Arrival::head_only;
        poller_.drop(at->first);
        // What it holds stays counted until it has been answered: the worker's copy of a large body is
        // what the budget bounds.
        ready_.push_back(std::move(at->second));
        parked_.erase(at);
        if (ready_.size() > idle_workers_ && pool_workers() < max_workers_) start_worker();
        ready_cv_.notify_one();
    }

    // Under the lock: answered here, and the connection lingers a while for the client to read it.
    void refuse(Connection& c, const Framing& framing) {
        send_refusal(c.fd.get(), framing);
        ::shutdown(c.fd.get(), SHUT_WR);
        c.buffer.clear();
        c.buffer.shrink_to_fit();
        c.begin = 0;
        recount(c);
        feed_starved();
        c.lingering = true;
        c.deadline = steady_now() + server_.options_.linger.count();
    }

    // Under the lock.
    void close_parked(std::unordered_map<int, std::unique_ptr<Connection>>::iterator at) {
        poller_.drop(at->first);
        uncount(*at->second);
        parked_.erase(at);
    }

    // Under the lock: closes a parked connection that is lingering, else the one that has waited the
    // longest, idle or sending a request, the viewer's last; false when none is parked. Senders slower
    // than the others are older than them, so they go first.
    bool close_longest_waiting() {
        auto rank = [](const auto& entry) {
            const Connection& c = *entry.second;
            return std::tuple(!c.lingering, c.viewers, c.waiting_since);
        };
        const auto longest = std::ranges::min_element(parked_, {}, rank);
        if (longest == parked_.end()) return false;
        close_parked(longest);
        return true;
    }

    // Under the lock: the budget is spent, so this connection isn't read until some is given back, or
    // the poller would be woken for its input again and again.
    void starve(Connection& c) {
        c.starved = true;
        ++starved_;
        poller_.drop(c.fd.get());
    }
    void watch_again(Connection& c) {
        c.starved = false;
        --starved_;
        if (!poller_.watch(c.fd.get())) c.deadline = 0;  // closed at the next look for expired ones
    }
    void feed_starved() {
        if (starved_ == 0 || gathered_ >= server_.options_.gather_budget) return;
        for (auto& [fd, connection] : parked_)
            if (connection->starved) watch_again(*connection);
    }

    // Under the lock: what a connection may still read, from its own free bytes and from the budget, up
    // to its share of the budget.
    std::size_t room_for(const Connection& c) const {
        const auto& options = server_.options_;
        const std::size_t held = c.buffer.size();
        const std::size_t free = options.free_bytes - std::min(options.free_bytes, held);
        const std::size_t left = options.gather_budget - std::min(options.gather_budget, gathered_);
        return free + std::min(left, share() - std::min(share(), c.counted));
    }
    std::size_t share() const { return server_.options_.gather_budget / kShares; }

    // Under the lock: appends what was read. A large body's buffer grows to no more than its request
    // may take, rather than to twice what came.
    void keep(Connection& c, std::string_view bytes, std::uint64_t most) {
        const std::size_t need = c.buffer.size() + bytes.size();
        if (need > c.buffer.capacity()) {
            const std::uint64_t whole = c.begin + most;
            c.buffer.reserve(static_cast<std::size_t>(std::clamp<std::uint64_t>(whole, need, 2 * need)));
        }
        c.buffer.append(bytes);
        recount(c);
    }

    // Under the lock: the bytes parked connections hold past their free bytes, counted against the budget.
    void recount(Connection& c) {
        const std::size_t free = server_.options_.free_bytes;
        const std::size_t counts = c.buffer.size() - std::min(free, c.buffer.size());
        gathered_ = gathered_ - c.counted + counts;
        c.counted = counts;
    }
    void uncount(Connection& c) {
        gathered_ -= std::min(gathered_, c.counted);  // none left counted once stopping
        c.counted = 0;
        if (c.starved) {
            c.starved = false;
            --starved_;
        }
        feed_starved();
    }

    // A slow sender's connection is dropped here when its request's deadline passes.
    void close_expired() {
        const auto now = steady_now();
        std::erase_if(parked_, [&](auto& entry) {
            if (entry.second->deadline > now) return false;
            poller_.drop(entry.first);
            uncount(*entry.second);
            return true;
        });
    }

    void work() {
        for (;;) {
            std::unique_ptr<Connection> connection;
            {
                std::unique_lock lock(mutex_);
                ++idle_workers_;
                ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
                --idle_workers_;
                if (stopping_) return;
                connection = std::move(ready_.front());
                ready_.pop_front();
                serving_.insert(connection->fd.get());
            }
            current_ = {this, connection.get(), OffPool::no};
            const After after = serve_safely(*connection);
            bool leaves = false;
            {
                std::lock_guard lock(mutex_);
                serving_.erase(connection->fd.get());
                uncount(*connection);
                if (current_.off_pool != OffPool::no) {
                    --(current_.off_pool == OffPool::stream ? streams_ : stalled_);
                    // Another worker took this one's place meanwhile: the thread ends rather than idle.
                    leaves = workers_ - streams_ - stalled_ > max_workers_;
                    if (leaves) --workers_;
                }
            }
            current_ = {};
            if (after == After::wait) park(std::move(connection), false, keep_alive_limit());
            if (after == After::linger) {
                ::shutdown(connection->fd.get(), SHUT_WR);
                park(std::move(connection), true, server_.options_.linger);
            }
            if (leaves) return;
        }
    }

    // The worker gives itself up to a long-lived answer or a write its client doesn't take, and another
    // may start in its place; false when as many as allowed run already.
    bool release(Current& worker, OffPool why) {
        std::lock_guard lock(mutex_);
        std::size_t& count = why == OffPool::stream ? streams_ : stalled_;
        const std::size_t limit = why == OffPool::stream ? server_.options_.streams : server_.options_.stalled_writes;
        if (count >= limit) return false;
        ++count;
        worker.off_pool = why;
        if (ready_.size() > idle_workers_ && pool_workers() < max_workers_) start_worker();
        return true;
    }
    std::size_t pool_workers() const { return workers_ - streams_ - stalled_; }

    After serve_safely(Connection& connection) {
        try {
            return server_.serve(connection);
        } catch (const std::exception& e) {
            state::write_log_line(fmt::format("A request failed: {}", e.what()));
        } catch (...) {
            state::write_log_line("A request failed");
        }
        return After::close;
    }

    // Under the lock. A worker that can't start leaves the connection to those that run.
    void start_worker() {
        if (auto started = start_thread("http-worker", [this] { work(); }); !started) {
            state::write_log_line(fmt::format("Couldn't start another HTTP worker: {}", error_text(started.error())));
            return;
        }
        ++workers_;
    }

    // Under the lock.
    Status start_thread(std::string name, std::function<void()> body) {
        auto thread = NamedThread::start(std::move(name), std::move(body));
        if (!thread) return fail(thread.error());
        std::erase_if(threads_, [](const NamedThread& t) { return t.done(); });  // workers that left
        threads_.push_back(std::move(*thread));
        return {};
    }

    ConnectionServer& server_;
    platform::Poller poller_;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    // Connections anywhere: parked, ready or being answered. Before them, as each counts itself out.
    std::atomic<std::size_t> open_{0};
    std::unordered_map<int, std::unique_ptr<Connection>> parked_;
    std::deque<std::unique_ptr<Connection>> ready_;
    std::unordered_set<int> serving_;
    bool stopping_ = false;
    std::size_t max_workers_ = 1;
    std::size_t workers_ = 0;  // every worker thread started, those giving long-lived answers included
    std::size_t streams_ = 0;  // workers giving long-lived answers
    std::size_t stalled_ = 0;  // workers writing to a client that doesn't read
    std::size_t idle_workers_ = 0;
    std::size_t gathered_ = 0;
    std::size_t starved_ = 0;  // parked connections not watched while the budget is spent
    std::vector<char> scratch_ = std::vector<char>(kGatherChunk);  // the poller's, for what it reads
    std::vector<NamedThread> threads_;
};

thread_local ConnectionServer::Pool::Current ConnectionServer::Pool::current_;

ConnectionServer::ConnectionServer(ConnectionOptions options, BodyCap body_cap)
    : options_(options), body_cap_(std::move(body_cap)) {
    new_task_queue = [] { return new ParkAtOnce; };
}

ConnectionServer::~ConnectionServer() { stop_connections(); }

Status ConnectionServer::start_connections() {
    auto poller = platform::Poller::open();
    if (!poller) return fail(poller.error());
    pool_ = std::make_unique<Pool>(*this, std::move(*poller));
    return pool_->start(options_.workers);
}

void ConnectionServer::widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

void ConnectionServer::stop_connections() {
    if (pool_) pool_->stop();
}

void ConnectionServer::end_connection_after(const httplib::Request& request) {
    Pool::end_current_connection();
    // The framework writes "Connection: close" on the answer of a request that asks for it. The request
    // is the framework's own mutable one, handed to handlers as const.
    auto& headers = const_cast<httplib::Request&>(request).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
}

bool ConnectionServer::body_left_unread() { return Pool::current_body_unread(); }

bool ConnectionServer::answer_is_long_lived() { return Pool::release_current_worker(OffPool::stream); }

bool ConnectionServer::answer_waits_for_client() { return Pool::release_current_worker(OffPool::stalled_write); }

void ConnectionServer::connection_is_viewers() { Pool::current_is_viewers(); }

bool ConnectionServer::client_gone() {
    pollfd watched{Pool::current_fd(), POLLRDHUP, 0};
    if (watched.fd < 0) return false;
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    if (!pool_) {
        ::close(sock);
        return true;
    }
    pool_->admit(sock);
    return true;
}

ConnectionServer::After ConnectionServer::serve(Connection& c) {
    const milliseconds read_limit = to_ms(read_timeout_sec_, read_timeout_usec_);
    const milliseconds write_limit = to_ms(write_timeout_sec_, write_timeout_usec_);
    // The poller handed over the first request whole (or its head, its body unread); one sent ahead
    // behind it is answered at once only when it has come whole, else the poller reads it first.
    for (bool first = true;; first = false) {
        if (!first) {
            if (RequestReader(body_cap_).read(c.buffered()).arrival != Framing::Arrival::whole) return After::wait;
            c.body_unread = false;
        }
        ConnectionStream stream(c, read_limit, write_limit);
        const bool last_allowed = c.requests + 1 >= keep_alive_max_count_;
        bool client_closes = false;
        const bool answered = process_request(stream, last_allowed, client_closes, [&](httplib::Request& request) {
            if (c.body_unread) end_connection_after(request);
        });
        ++c.requests;
        if (c.ends) return After::linger;
        if (!answered || client_closes || last_allowed) return After::close;
    }
}

}  // namespace tickreel::server
