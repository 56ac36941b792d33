// How much of what a client sent makes its first request, and what HTTP/1.1 refuses of it.
#include <gtest/gtest.h>

#include <string>

#include "server/request_framing.h"

namespace tickreel::server {
namespace {

using Arrival = Framing::Arrival;

// POST to /dink takes 16 MiB, POST to /small 10 bytes; nothing else takes a body.
std::uint64_t cap(std::string_view method, std::string_view target) {
    // A cap of 0 means that a declared body is left unread, which is how the tests get `head_only`
    // for GET, PUT and unknown paths.
    if (method != "POST") return 0;
    if (target.starts_with("/dink")) return 16u << 20;
    return target.starts_with("/small") ? 10 : 0;
}

// The first request in `bytes`, read at once.
Framing first_request(std::string_view bytes, const BodyCap& body_cap, HeadLimits limits = {}) {
    // A new reader for each call, so nothing carries over from one case to the next.
    return RequestReader(body_cap, limits).read(bytes);
}

TEST(RequestFraming, TellsPartialWholeAndBodiesLeftUnread) {
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string post = "POST /dink HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    const std::string chunked = "POST /dink HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n";
    // Stands for the length of the case's own bytes, which the loop below puts in its place.
    constexpr std::size_t all = std::string::npos;
    // A whole request's length stops at its own end, so bytes of a following request aren't
    // counted. A body over its cap gives `head_only`: 11 against 10 for /small, while 10 is within
    // it and merely awaited. A length of 0 passes even where no body is taken, but a chunked body
    // there doesn't, though it declares no size. The chunked body of 13 bytes is 3 for the size
    // line, 5 for the data, 3 for the last chunk and 2 for the empty line; ";ext=1" adds 6.
    struct Case {
        std::string bytes;
        Arrival arrival;
        std::size_t length;  // for whole requests and heads; `all`: every byte
    } cases[] = {
        {"", Arrival::partial, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n", Arrival::partial, 0},
        {get, Arrival::whole, get.size()},
        {get + "GET /next", Arrival::whole, get.size()},
        {"GET / HTTP/1.1\r\n\r\n", Arrival::whole, all},
        {post + "abc", Arrival::partial, 0},
        {post + "abcdeGET", Arrival::whole, post.size() + 5},
        {"POST /dink HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", Arrival::head_only, all},
        {"POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\n", Arrival::head_only, all},
        {"POST /small HTTP/1.1\r\nContent-Length: 10\r\n\r\n", Arrival::partial, 0},
        {"POST /other HTTP/1.1\r\nContent-Length: 1\r\n\r\n", Arrival::head_only, all},
        {"PUT /dink HTTP/1.1\r\nContent-Length: 1\r\n\r\n", Arrival::head_only, all},
        {"GET /dink HTTP/1.1\r\nContent-Length: 1\r\n\r\n", Arrival::head_only, all},
        {"POST /other HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Arrival::whole, all},
        {"POST /dink HTTP/1.1\r\nReferer: /a%20b\r\nContent-Length: 1\r\n\r\nx", Arrival::whole, all},
        {chunked, Arrival::partial, 0},
        {chunked + "3\r\nab", Arrival::partial, 0},
        {chunked + "3\r\nabc\r\n0\r\n", Arrival::partial, 0},
        {chunked + "3\r\nabc\r\n0\r\n\r\nGET", Arrival::whole, chunked.size() + 13},
        {chunked + "3;ext=1\r\nabc\r\n0\r\n\r\n", Arrival::whole, chunked.size() + 19},
        {"POST /other HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Arrival::head_only, all},
    };
    for (const auto& c : cases) {
        const Framing framing = first_request(c.bytes, cap);
        EXPECT_EQ(framing.arrival, c.arrival) << c.bytes;
        // For a partial request the length isn't compared; the 0 in the table is a filler.
        if (c.arrival == Arrival::whole || c.arrival == Arrival::head_only) {
            EXPECT_EQ(framing.length, c.length == all ? c.bytes.size() : c.length) << c.bytes;
        }
    }
}

// What RFC 9112 refuses, and what the framework would read otherwise than the poller, is refused before
// any of it reaches a worker.
TEST(RequestFraming, RefusesMalformedAndOversizedRequests) {
    const std::string chunked = "POST /dink HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string post = "POST /dink HTTP/1.1\r\n";
    // Chunk sizes are hexadecimal: 1000001 is 16'777'217, one byte over the 16 MiB cap, and is
    // refused from the size line before its data comes. 1ffffffff needs 33 bits and is still read
    // as a number, so it is too large (413), while twenty f's don't fit in 64 bits and count as
    // unreadable (400). The long target and the long field are refused without their line ends, so
    // a client can't keep the reader waiting by leaving a line open.
    struct Case {
        std::string bytes;
        int status;
        std::string_view sentence;
    } cases[] = {
        {"BREW /pot HTTP/1.1\r\n\r\n", 501, kMethodUnknown},
        {"GET / HTTP/2.0\r\n\r\n", 400, kHeadUnreadable},
        {"GET  / HTTP/1.1\r\n\r\n", 400, kHeadUnreadable},
        {"GET / HTTP/1.1\r\nA: b\n\r\n", 400, kHeadUnreadable},
        {"GET / HTTP/1.1\r\nA\r\n\r\n", 400, kHeadUnreadable},
        {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400, kHeadUnreadable},
        {post + "Transfer-Encoding : chunked\r\n\r\n", 400, kHeadUnreadable},
        {post + "X: y\r\n Transfer-Encoding: chunked\r\n\r\n", 400, kHeadUnreadable},
        {post + "Content-Length: 0x10\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: +97\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: -1\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: 97abc\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: 97, 97\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: 97\r\nContent-Length: 97\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: %35\r\n\r\n", 400, kBodyUnreadable},
        {post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400, kBodyUnreadable},
        {post + "Transfer-Encoding: gzip\r\n\r\n", 400, kBodyUnreadable},
        {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400, kBodyUnreadable},
        {chunked + "zz\r\n", 400, kBodyUnreadable},
        {chunked + "-1\r\n", 400, kBodyUnreadable},
        {chunked + "0x5\r\n", 400, kBodyUnreadable},
        {chunked + "3\r\nabcXX\r\n", 400, kBodyUnreadable},
        {chunked + "0\r\ntrailer: x\r\n\r\n", 400, kBodyUnreadable},
        {chunked + "ffffffffffffffffffff\r\n", 400, kBodyUnreadable},
        {chunked + "1ffffffff\r\n", 413, kBodyTooLarge},
        {chunked + "1000001\r\n", 413, kBodyTooLarge},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414, kTargetTooLong},
        {"GET /" + std::string(9000, 'a'), 414, kTargetTooLong},
        {"GET / HTTP/1.1\r\nA: " + std::string(9000, 'b'), 431, kHeadTooLarge},
    };
    // More header fields than a head may have, and more bytes in all.
    std::string many = "GET / HTTP/1.1\r\n";
    // 101 fields of 5 bytes come to about 500 bytes, so the number of fields is what gets this
    // head refused, not its size.
    for (int i = 0; i < 101; ++i) many += "a:b\r\n";
    // Grows by 4'005 bytes a field until it passes 64 KiB by 100 bytes, which takes 17 fields: few
    // enough, and short enough each, that the total is what counts.
    std::string total = "GET / HTTP/1.1\r\n";
    while (total.size() < (64u << 10) + 100) total += "a: " + std::string(4000, 'c') + "\r\n";
    for (const auto& c : cases) {
        const Framing framing = first_request(c.bytes, cap);
        EXPECT_EQ(framing.arrival, Arrival::refused) << c.bytes.substr(0, 80);
        EXPECT_EQ(framing.status, c.status) << c.bytes.substr(0, 80);
        EXPECT_EQ(framing.sentence, c.sentence) << c.bytes.substr(0, 80);
    }
    // Neither head has its closing empty line, so the refusal must come while the head is still
    // arriving.
    for (const auto& head : {many, total}) {
        const Framing framing = first_request(head, cap);
        EXPECT_EQ(framing.arrival, Arrival::refused);
        EXPECT_EQ(framing.status, 431);
    }
}

// A body read in many small arrivals is scanned on from where the last read stopped.
TEST(RequestFraming, ReadsOnWhereTheLastArrivalStopped) {
    // A head of 51 bytes, 1000 chunks of 6 and an ending of 5 make 6'056 bytes, fed one more at a
    // time.
    std::string bytes = "POST /dink HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 1000; ++i) bytes += "1\r\nx\r\n";
    bytes += "0\r\n\r\n";
    // One reader serves the whole loop, as it keeps its place between reads. It is given the bytes
    // from the start of the request each time, not just the new ones.
    RequestReader reader(cap);
    Framing framing;
    for (std::size_t n = 1; n <= bytes.size(); ++n) {
        framing = reader.read(std::string_view(bytes).substr(0, n));
        if (n < bytes.size()) {
            // Stops at the first wrong prefix instead of reporting thousands after it. No prefix
            // may count as whole, not even one that ends just after a chunk.
            ASSERT_EQ(framing.arrival, Arrival::partial) << n;
            // While more is awaited, the reader's bound must not fall below what has already
            // arrived.
            ASSERT_GE(reader.most_bytes(), n);
        }
    }
    EXPECT_EQ(framing.arrival, Arrival::whole);
    EXPECT_EQ(framing.length, bytes.size());
}

// Both requests stop after the head, so the flag has to be known while the body is still missing:
// a client that waits for 100 Continue may send nothing more until it is told to.
TEST(RequestFraming, NotesAClientThatWaitsToBeToldToGoOn) {
    EXPECT_TRUE(first_request("POST /dink HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", cap)
                    .expects_continue);
    EXPECT_FALSE(first_request("POST /dink HTTP/1.1\r\nContent-Length: 3\r\n\r\n", cap).expects_continue);
}

}  // namespace
}  // namespace tickreel::server
