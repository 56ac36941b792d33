// A request turned down: the HTTP status to answer with and the sentence the user reads. Subsystems hand
// one back instead of an answer; the route turns it into the response.
#pragma once

#include <string>

namespace tickreel {

struct Refusal {
    int status = 400;
    std::string sentence;
};

// What a piece of work hands back for its route to send: the status, and the answer's text (a success's
// JSON, or the refusal's sentence; empty where the status says all).
struct StatusAnswer {
    int status = 200;
    std::string body;
};

}  // namespace tickreel
