// How much of what a client sent makes its first request, read as the HTTP framework reads it.
#include <gtest/gtest.h>

#include <string>

#include "server/request_framing.h"

namespace tickreel::server {
namespace {

using Arrival = Framing::Arrival;

TEST(RequestFraming, TellsPartialWholeAndUnframedRequests) {
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string post = "POST /dink HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    const std::string chunked = "POST /dink HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n";
    struct Case {
        std::string bytes;
        Arrival arrival;
        std::size_t length;  // for whole requests
    } cases[] = {
        {"", Arrival::partial, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n", Arrival::partial, 0},
        {get, Arrival::whole, get.size()},
        {get + "GET /next", Arrival::whole, get.size()},
        {"GET / HTTP/1.1\r\n\r\n", Arrival::whole, 18},
        // A line ending in LF alone is skipped, so it ends no head.
        {"GET / HTTP/1.1\r\nA: b\n\n", Arrival::partial, 0},
        {post + "abc", Arrival::partial, 0},
        {post + "abcdeGET", Arrival::whole, post.size() + 5},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", Arrival::unframed, 0},
        {"POST / HTTP/1.1\r\nContent-Length: %35\r\n\r\n", Arrival::unframed, 0},
        {"POST / HTTP/1.1\r\nReferer: /a%20b\r\nContent-Length: 1\r\n\r\nx", Arrival::whole, 56},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", Arrival::unframed, 0},
        {chunked, Arrival::partial, 0},
        {chunked + "3\r\nab", Arrival::partial, 0},
        {chunked + "3\r\nabc\r\n0\r\n", Arrival::partial, 0},
        {chunked + "3\r\nabc\r\n0\r\n\r\nGET", Arrival::whole, chunked.size() + 13},
        {chunked + "3;ext=1\r\nabc\r\n0\r\n\r\n", Arrival::whole, chunked.size() + 19},
        {chunked + "zz\r\n", Arrival::unframed, 0},
        {chunked + "3\r\nabcXX\r\n", Arrival::unframed, 0},
        {chunked + "0\r\ntrailer: x\r\n\r\n", Arrival::unframed, 0},
        {chunked + "ffffffffffffffffffff\r\n", Arrival::unframed, 0},
        {chunked + "2000000\r\n", Arrival::unframed, 0},  // more than the cap
    };
    for (const auto& c : cases) {
        const Framing framing = first_request(c.bytes, 16u << 20);
        EXPECT_EQ(framing.arrival, c.arrival) << c.bytes;
        if (c.arrival == Arrival::whole) {
            EXPECT_EQ(framing.length, c.length) << c.bytes;
        }
    }
}

TEST(RequestFraming, NotesAClientThatWaitsToBeToldToGoOn) {
    EXPECT_TRUE(first_request("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", 10).expects_continue);
    EXPECT_FALSE(first_request("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", 10).expects_continue);
}

}  // namespace
}  // namespace tickreel::server
