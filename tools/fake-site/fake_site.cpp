// A stand-in for the maker's web service: an HTTPS server on 127.0.0.1 that answers from a routes file.
//
//   fake_site --cert CERT --key KEY --routes ROUTES.json [--log REQUESTS.jsonl]
//
// Prints "port N" once it listens and stops when its standard input closes. The routes file is read
// again for every request, so a test can change the answers between requests. It is a JSON array:
//   {"method": "GET", "path": "/ffmpeg/a.zip", "status": 200,  ("target": "/x?y=1" matches the query too)
//    "file": "/tmp/x/a.zip" | "body": "text",          (neither: an empty body)
//    "content_type": "application/zip", "headers": {"Location": "..."},
//    "chunked": true,                                   (no Content-Length)
//    "declared_length": 300000000,                      (announce this length; pad the body with zeros)
//    "stall_after": 100,                                (send this many bytes, then nothing until the
//                                                        client goes away)
//    "close_after": 100,                                (send this many bytes, then close the connection)
//    "delay_ms": 2000,                                  (wait this long before answering, as a slow site
//                                                        does while it stores a crash report or feedback)
//    "answer_when": "/tmp/x/go",                       (answer once that file exists, so a test can act
//                                                        while the client waits for the answer)
//    "save_body": "/tmp/x/upload.bin",                  (keep the request's body there, byte for byte)
//    "drop_after": 100000,                              (read this many bytes of the request body, then
//                                                        drop the connection without an answer)
//    "stop_reading_after": 100000,                      (read this many bytes of the request body, then
//                                                        read no more until the client goes away)
//    "hold_after": 100000, "hold_until": "/tmp/x/go"}   (read this many bytes of the request body, then
//                                                        no more until that file exists, as a slow link
//                                                        keeps an upload going while a test looks at it)
// A request no route matches gets 404. With --log, each request is appended as one JSON line:
// {"method", "path", "target" (path and query), "headers": {name: value}, "body"} (bytes that aren't
// UTF-8 become U+FFFD there).
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Set when standard input closes, so stalled answers give up and the server can stop at once.
std::atomic<bool> stopping{false};

struct Options {
    std::string cert, key, routes, log;
};

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--cert")
            o.cert = value;
        else if (flag == "--key")
            o.key = value;
        else if (flag == "--routes")
            o.routes = value;
        else if (flag == "--log")
            o.log = value;
        else
            return std::nullopt;
    }
    if (o.cert.empty() || o.key.empty() || o.routes.empty()) return std::nullopt;
    return o;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<json> find_route(const std::string& routes_path, const httplib::Request& req) {
    json routes = json::parse(read_file(routes_path), nullptr, false);
    if (!routes.is_array()) return std::nullopt;
    for (const auto& r : routes) {
        const bool at = r.contains("target") ? r["target"] == req.target : r.value("path", "") == req.path;
        if (at && r.value("method", "GET") == req.method) return r;
    }
    return std::nullopt;
}

void log_request(const std::string& log_path, std::mutex& log_lock, const httplib::Request& req) {
    if (log_path.empty()) return;
    json headers = json::object();
    for (const auto& [k, v] : req.headers) headers[k] = v;
    json line = {
        {"method", req.method}, {"path", req.path}, {"target", req.target}, {"headers", headers}, {"body", req.body}};
    std::lock_guard lock(log_lock);
    std::ofstream(log_path, std::ios::app) << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// Serves `body`, padded with zeros to `length`, stopping (and holding the connection) after `stall_after`
// or closing it after `close_after`.
httplib::ContentProvider provider(std::shared_ptr<std::string> body, std::optional<std::size_t> stall_after,
                                  std::optional<std::size_t> close_after = std::nullopt) {
    return [body, stall_after, close_after](size_t offset, size_t length, httplib::DataSink& sink) {
        if (close_after && offset >= *close_after) return false;
        if (stall_after && offset >= *stall_after) {
            // Hold the connection open without sending; a closed peer may still look writable, so the
            // wait is bounded too.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stopping && sink.is_writable() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        }
        std::size_t n = std::min<std::size_t>(length, 64 * 1024);
        if (stall_after) n = std::min(n, *stall_after - offset);
        if (close_after) n = std::min(n, *close_after - offset);
        std::string piece(n, '\0');
        if (offset < body->size()) body->copy(piece.data(), std::min(n, body->size() - offset), offset);
        return sink.write(piece.data(), piece.size());
    };
}

void wait_before_answering(const json& route) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(route.value("delay_ms", 0));
    while (!stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto go = route.value("answer_when", std::string());
    if (go.empty()) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stopping && !std::ifstream(go) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void answer(const json& route, httplib::Response& res) {
    wait_before_answering(route);
    res.status = route.value("status", 200);
    if (route.contains("headers")) {
        for (const auto& [k, v] : route["headers"].items()) res.set_header(k, v.get<std::string>());
    }
    auto body = std::make_shared<std::string>(route.contains("file") ? read_file(route["file"].get<std::string>())
                                                                     : route.value("body", std::string()));
    const std::string type = route.value("content_type", "application/octet-stream");
    std::optional<std::size_t> stall;
    if (route.contains("stall_after")) stall = route["stall_after"].get<std::size_t>();
    if (route.value("chunked", false)) {
        auto sized = provider(body, stall);
        auto total = body->size();
        res.set_chunked_content_provider(type, [sized, total](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            return sized(offset, total - offset, sink);
        });
        return;
    }
    std::optional<std::size_t> close;
    if (route.contains("close_after")) close = route["close_after"].get<std::size_t>();
    if (route.contains("declared_length") || stall || close) {
        auto length = route.value("declared_length", body->size());
        res.set_content_provider(length, type, provider(body, stall, close));
        return;
    }
    res.set_content(*body, type);
}

// The server's socket of this request's connection, found by its two ends: the library hands a handler
// no socket, and a test needs the connection cut as a failing network cuts it.
void cut_connection(const httplib::Request& req) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t local_size = sizeof(local), peer_size = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || local.sin_family != AF_INET) {
            continue;
        }
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

// Waits until `done` holds, for at most two minutes, or until the fake stops.
void hold_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stopping && !done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads the request body as the route says: whole, or up to a point where the connection is cut or no
// longer read. False when no answer is to be given.
bool read_body(const json* route, const httplib::Request& original, httplib::Request& req,
               const httplib::ContentReader& reader) {
    const auto drop = route ? route->value("drop_after", std::size_t{0}) : 0;
    const auto stop = route ? route->value("stop_reading_after", std::size_t{0}) : 0;
    const std::size_t limit = drop ? drop : stop;
    // The library parses a multipart body itself unless the request it reads for says otherwise; the
    // fake keeps the bytes as they came.
    auto& reading = const_cast<httplib::Request&>(original);
    const auto type = reading.get_header_value("Content-Type");
    reading.headers.erase("Content-Type");
    reading.headers.emplace("Content-Type", "application/octet-stream");
    const auto hold = route ? route->value("hold_after", std::size_t{0}) : 0;
    bool held = false;
    reader([&](const char* data, size_t length) {
        req.body.append(data, length);
        if (hold && !held && req.body.size() >= hold) {
            held = true;
            const auto go = route->value("hold_until", std::string());
            hold_until([&] { return static_cast<bool>(std::ifstream(go)); });
        }
        return limit == 0 || req.body.size() < limit;
    });
    reading.headers.erase("Content-Type");
    if (!type.empty()) reading.headers.emplace("Content-Type", type);
    if (limit == 0 || req.body.size() < limit) return true;
    if (stop) hold_until([] { return false; });
    cut_connection(req);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_args(argc, argv);
    if (!options) {
        std::cerr << "usage: fake_site --cert CERT --key KEY --routes ROUTES.json [--log REQUESTS.jsonl]\n";
        return 2;
    }
    httplib::SSLServer server(options->cert.c_str(), options->key.c_str());
    if (!server.is_valid()) {
        std::cerr << "fake_site: can't load the certificate or key\n";
        return 1;
    }
    std::mutex log_lock;
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        log_request(options->log, log_lock, req);
        if (auto route = find_route(options->routes, req)) {
            if (route->contains("save_body")) {
                std::ofstream(route->at("save_body").get<std::string>(), std::ios::binary) << req.body;
            }
            answer(*route, res);
        } else {
            res.status = 404;
            res.set_content("not found", "text/plain");
        }
    };
    const std::string any = R"(/.*)";
    server.Get(any, handler);
    server.Post(any, [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        httplib::Request whole = req;
        const auto route = find_route(options->routes, req);
        if (!read_body(route ? &*route : nullptr, req, whole, reader)) {
            log_request(options->log, log_lock, whole);
            return;
        }
        handler(whole, res);
    });
    server.Put(any, handler);
    server.Delete(any, handler);
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "fake_site: can't listen\n";
        return 1;
    }
    std::thread listener([&] { server.listen_after_bind(); });
    std::cout << "port " << port << std::endl;
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
    stopping = true;
    server.stop();
    listener.join();
    return 0;
}
