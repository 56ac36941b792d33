/*
 * Turns errno values into errors, stacks context on top of them and flattens the result into one
 * line of text.
 */
#include "base/error.h"

#include <cstring>

namespace tickreel {

Error Error::wrap(std::string msg) const {
    std::vector<std::string> chain;
    chain.reserve(causes.size() + 1);
    chain.push_back(message);
    chain.insert(chain.end(), causes.begin(), causes.end());
    return Error(std::move(msg), std::move(chain));
}

std::string os_error_text(int errnum) {
    char buf[256];
    // The GNU strerror_r returns the text, which needn't lie in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error Error::from_errno(int errnum) { return Error(os_error_text(errnum)); }

Error Error::from_errno(int errnum, std::string context) { return Error(std::move(context), {os_error_text(errnum)}); }

std::string error_text(const Error& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) {
        // A message that already quotes its cause isn't lengthened: "Can't read a: denied" with
        // the cause "denied" stays as it is.
        if (cause.empty() || text.find(cause) != std::string::npos) continue;
        if (!text.empty()) text += ": ";
        text += cause;
    }
    return text;
}

}  // namespace tickreel
