// Folders handed to the desktop whose opener still ran when it was judged to have opened them: watched on by
// one thread until each ends, so that an opener failing later is still logged, and told to the page through
// the status.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/named_thread.h"
#include "platform/launcher.h"

namespace tickreel::server {

class LateOpens {
public:
    LateOpens() = default;
    LateOpens(const LateOpens&) = delete;
    LateOpens& operator=(const LateOpens&) = delete;

    // Watches the opener that was asked to `what` ("open the clips folder /x"). Its late failure is logged
    // as "Couldn't {what}: {reason}", which becomes the last failure.
    void watch(platform::LateOpener opener, std::string what);

    // {"count": openers that failed late in this run, "last": the last one's sentence or null}.
    nlohmann::json failures_value() const;

private:
    struct Watched {
        platform::LateOpener opener;
        std::string what;
    };

    void run(std::stop_token stop);

    mutable std::mutex lock_;
    std::vector<Watched> watched_;
    std::uint64_t failed_ = 0;
    std::optional<std::string> last_;
    bool looking_ = false;  // the thread runs and looks at the watched openers
    // Last, so it is stopped and joined before the rest goes.
    NamedThread thread_;
};

}  // namespace tickreel::server
