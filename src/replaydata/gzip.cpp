/*
 * Packs and unpacks gzip data in memory with zlib, through a fixed work buffer whose contents are
 * appended to the result round by round. gzip_pack writes the header and the trailer itself around
 * a raw deflate stream, while gunzip lets zlib handle both and stops at a size limit.
 */
#include "replaydata/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tickreel::replaydata {

namespace {

// Fixed bytes, so the start of the output doesn't vary with the input or the platform.
constexpr std::array<unsigned char, 10> kHeader{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff};
constexpr std::size_t kWorkBuffer = 32 * 1024;
// zlib counts its input in 32-bit units; longer input is handed over in pieces of this size.
constexpr std::size_t kMaxPiece = 1u << 30;

// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void append_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

Error zlib_error(const z_stream& z, std::string_view what) {
    // msg is null when zlib has no detail, and a std::string can't be built from null.
    return Error(std::string(what) + (z.msg ? std::string(": ") + z.msg : std::string()));
}

// next_in may be declared without const, but zlib only reads through it.
Bytef* input_of(std::string_view bytes) { return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data())); }

}  // namespace

Result<std::string> gzip_pack(std::string_view bytes) {
    z_stream z{};
    // Negative window bits ask for raw deflate, without a wrapper of zlib's own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("can't start the gzip packer");
    std::string out(kHeader.begin(), kHeader.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    std::array<unsigned char, kWorkBuffer> work;
    std::size_t at = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && at < bytes.size()) {
            const std::size_t piece = std::min(kMaxPiece, bytes.size() - at);
            z.next_in = input_of(bytes.substr(at, piece));
            z.avail_in = static_cast<uInt>(piece);
            // The checksum covers the unpacked bytes, so it is taken as each piece is handed over.
            crc = crc32_z(crc, z.next_in, piece);
            at += piece;
        }
        z.next_out = work.data();
        z.avail_out = static_cast<uInt>(work.size());
        // Z_FINISH starts once the last piece is handed over and is repeated until the stream
        // ends. Empty input finishes at once.
        rc = deflate(&z, at < bytes.size() ? Z_NO_FLUSH : Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            Error error = zlib_error(z, "the gzip packer failed");
            deflateEnd(&z);
            return fail(std::move(error));
        }
        out.append(reinterpret_cast<const char*>(work.data()), work.size() - z.avail_out);
    }
    deflateEnd(&z);
    append_le32(out, static_cast<std::uint32_t>(crc));
    // The trailer holds the size modulo 2^32: 5 GiB is written as 1 GiB.
    append_le32(out, static_cast<std::uint32_t>(bytes.size() & 0xffffffffu));
    return out;
}

// Reaching max_bytes ends the loop without an error, so a longer text comes back cut and its
// checksum may not have been read.
Result<std::string> gunzip(std::string_view gz, std::size_t max_bytes) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("can't start the gzip reader");
    std::string out;
    std::array<unsigned char, kWorkBuffer> work;
    std::size_t at = 0;
    while (out.size() < max_bytes) {
        if (z.avail_in == 0 && at < gz.size()) {
            const std::size_t piece = std::min(kMaxPiece, gz.size() - at);
            z.next_in = input_of(gz.substr(at, piece));
            z.avail_in = static_cast<uInt>(piece);
            at += piece;
        }
        z.next_out = work.data();
        // Caps the room so the result can't pass the limit: with 40,000 the rounds offer 32,768
        // and at most 7,232 once the first is filled.
        z.avail_out = static_cast<uInt>(std::min(work.size(), max_bytes - out.size()));
        const uInt asked = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(work.data()), asked - z.avail_out);
        if (rc == Z_STREAM_END) break;
        // Output room is fresh each round, so no progress with no input left means the data ended
        // before the stream did.
        const bool stuck = rc == Z_BUF_ERROR && z.avail_in == 0 && at >= gz.size();
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || stuck) {
            Error error = stuck ? Error("the gzip data ends early") : zlib_error(z, "the gzip data is damaged");
            inflateEnd(&z);
            return fail(std::move(error));
        }
    }
    inflateEnd(&z);
    return out;
}

}  // namespace tickreel::replaydata
