// Failures travel as values: a message for the user plus the chain of causes behind it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel {

struct Error {
    std::string message;
    std::vector<std::string> causes;  // outermost first

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, std::vector<std::string> cause_chain)
        : message(std::move(msg)), causes(std::move(cause_chain)) {}

    // A new error whose message is `msg` and whose causes are this error's text and causes.
    [[nodiscard]] Error wrap(std::string msg) const;
    // The OS error for `errnum` in the form "No such file or directory (os error 2)".
    static Error from_errno(int errnum);
    static Error from_errno(int errnum, std::string context);
};

// The message followed by each cause the text built so far does not already contain, joined by ": ".
std::string error_text(const Error& error);

// The system's text for an errno value, then " (os error N)".
std::string os_error_text(int errnum);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace tickreel
