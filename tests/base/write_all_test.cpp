// Writing a whole buffer: past a pipe's capacity while a reader drains it, and the errno of a write that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/write_all.h"

namespace tickreel {
namespace {

TEST(WriteAll, WritesEveryByteThroughShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string read;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
            read.append(chunk, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(write_all(ends[1], bytes), 0);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(read, bytes);
}

TEST(WriteAll, AFailedWriteGivesItsErrno) {
    EXPECT_EQ(write_all(-1, "x"), EBADF);
    EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is nothing to fail";
}

}  // namespace
}  // namespace tickreel
