// Work a request hands to the job pool that is worth nothing once its asker has gone (a viewer that gave up
// a prefetch when the playhead jumped): the route waits for it while the client is there, and tells the
// job to drop it otherwise.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>

#include "server/connections.h"

namespace tickreel::server {

inline constexpr auto kLookForAsker = std::chrono::milliseconds(100);

// The job's result; none, with `stop` requested, once the client that asked has closed its connection.
template <typename T>
std::optional<T> wait_while_asked(std::future<T>& job, std::stop_source& stop) {
    while (job.wait_for(kLookForAsker) != std::future_status::ready) {
        if (ConnectionServer::client_gone()) {
            stop.request_stop();
            return std::nullopt;
        }
    }
    return job.get();
}

}  // namespace tickreel::server
