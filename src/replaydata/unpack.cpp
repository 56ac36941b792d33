/*
 * Inflates gzip data in pieces of at most 32 KiB, none larger than the space left under the
 * caller's limit, so the output can't grow past it.
 */
#include "replaydata/unpack.h"

#include <algorithm>
#include <array>

#include <zlib.h>

namespace tickreel::replaydata {

namespace {

constexpr std::size_t piece_bytes = 32 * 1024;
// Adding 16 to the window bits makes zlib expect a gzip header and trailer.
constexpr int gzip_window = 16 + MAX_WBITS;

class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&stream_, gzip_window) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    // zlib's internal state points back at its z_stream, so a copied stream would not work.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

Result<std::string> gunzip_at_most(std::string_view gz, std::size_t max_bytes) {
    Inflater inflater;
    if (!inflater.ok()) return fail("zlib couldn't start");
    z_stream& z = inflater.stream();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    std::string out;
    std::array<char, piece_bytes> piece;
    for (;;) {
        // With a limit of 100,000, full pieces take 32,768 three times, then 1,696; the next room
        // is 0 and ends the loop.
        const std::size_t room = std::min(piece.size(), max_bytes - out.size());
        if (room == 0) return out;
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = static_cast<uInt>(room);
        const int status = inflate(&z, Z_NO_FLUSH);
        out.append(piece.data(), room - z.avail_out);
        if (status == Z_STREAM_END) return out;
        if (status != Z_OK) return fail(z.msg ? z.msg : "the gzip stream is damaged");
        // A full piece may leave output waiting inside zlib, so only unused room shows that the
        // input ran out early.
        if (z.avail_in == 0 && z.avail_out != 0) return fail("the gzip stream is cut short");
    }
}

}  // namespace tickreel::replaydata
