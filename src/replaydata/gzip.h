// The gzip form of a replay data document: one member packed at zlib's highest level with a fixed header
// (modification time 0, so the same document always packs to the same bytes), and a reader that unpacks
// at most a given number of bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::replaydata {

// 1f 8b 08 00 00 00 00 00 02 ff, then the deflate stream at level 9 and the CRC-32 and length trailer.
Result<std::string> gzip_pack(std::string_view bytes);

// The bytes of the first gzip member, at most `max_bytes` of them (the rest is not unpacked). A damaged
// header or stream, or a CRC-32 or length that doesn't match once the end is reached, is an error.
Result<std::string> gunzip(std::string_view gz, std::size_t max_bytes);

}  // namespace tickreel::replaydata
