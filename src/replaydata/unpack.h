// Unpacking a gzip stream (RFC 1952) without ever holding more than a given number of bytes of its output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::replaydata {

// The output of the one gzip member in `gz`, stopped once `max_bytes` have come out (the rest is not
// unpacked, so a result of exactly `max_bytes` may be cut). A damaged header or stream, a checksum that
// doesn't match or a stream cut short is an error.
Result<std::string> gunzip_at_most(std::string_view gz, std::size_t max_bytes);

}  // namespace tickreel::replaydata
