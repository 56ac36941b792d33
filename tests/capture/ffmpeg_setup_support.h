// Helpers of the FFmpeg set-up tests: ZIP archives with stored or deflated entries and knobs for the
// broken archives the reader must refuse, and the lines of the test log.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_log.h"

namespace tickreel::testing {

// Builds ZIP archives in memory from a list of items and filters the shared test log by a
// substring. make_zip appends each item's local header and data to one string while it collects
// the directory records in a second, which it then puts behind the data and closes with the end
// record. An item's flags, method and crc go into both of its headers but don't change how its
// data is packed, so a header can contradict the bytes it describes.
struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    std::uint16_t flags = 0;
    std::optional<std::uint16_t> method;  // written instead of 8 or 0
    std::optional<std::uint32_t> crc;     // written instead of the real CRC-32
};

inline void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

// The low half goes first, so the bytes come out little-endian: 0x04034b50 is written as 50 4b 03
// 04.
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's own header and checksum,
    // which is the form a ZIP entry holds.
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // Sized for the worst case, so that one Z_FINISH call has room to complete; the string is cut
    // to the real length afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The archive's bytes; `count` overrides the entry count in the end record.
inline std::string make_zip(const std::vector<ZipItem>& items, const std::string& comment = "",
                            std::optional<std::uint16_t> count = std::nullopt) {
    std::string out, directory;
    for (const auto& item : items) {
        const std::string packed = item.deflate ? raw_deflate(item.data) : item.data;
        const std::uint16_t method = item.method.value_or(item.deflate ? 8 : 0);
        const std::uint32_t crc = item.crc.value_or(
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), item.data.size())));
        // Taken before the header is appended, because the directory record must point at the
        // start of the local header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, item.flags), put16(out, method), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, packed.size()), put32(out, item.data.size());
        put16(out, item.name.size()), put16(out, 0);
        out += item.name + packed;

        put32(directory, 0x02014b50);
        put16(directory, 20), put16(directory, 20), put16(directory, item.flags), put16(directory, method);
        put16(directory, 0), put16(directory, 0);
        put32(directory, crc), put32(directory, packed.size()), put32(directory, item.data.size());
        put16(directory, item.name.size()), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += item.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0);
    // An override goes into both count fields alike: 2 for a single item promises a record that
    // doesn't follow.
    put16(out, count.value_or(items.size())), put16(out, count.value_or(items.size()));
    put32(out, directory.size()), put32(out, directory_offset);
    put16(out, comment.size());
    out += comment;
    return out;
}

// The log's lines so far that hold `needle`.
inline std::vector<std::string> log_lines(const std::string& needle) {
    std::istringstream in(TestLog::instance().text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

}  // namespace tickreel::testing
