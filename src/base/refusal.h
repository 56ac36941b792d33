// A request turned down: the HTTP status to answer with and the sentence the user reads. Subsystems hand
// one back instead of an answer; the route turns it into the response.
#pragma once

#include <string>

namespace tickreel {

struct Refusal {
    int status = 400;
    std::string sentence;
};

}  // namespace tickreel
