// The start-up steps run inside the test process, where the subsystems' objects can be looked at.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/program.h"
#include "app/startup.h"
#include "server/server.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

// A listening socket on a free port of 127.0.0.1, so the program can't have that port.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "no port to hold";
        }
        port_ = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Without its server neither the viewer nor Dink can reach the program: the start ends, and says why.
TEST(Runtime, APortThatCantBeHadEndsTheStartWithItsSentence) {
    TempDir dir;
    HeldPort held;
    write_config_with_port(dir / "data", held.port());
    ScopedEnv data("TICKREEL_DATA", (dir / "data").string());
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv display("DISPLAY", std::nullopt);
    main::Runtime rt;
    EXPECT_FALSE(main::set_up(rt));
    EXPECT_FALSE(rt.server);
    EXPECT_NE(read_text(dir / "data" / "app.log").find(server::port_in_use_sentence(held.port())), std::string::npos);
    EXPECT_TRUE(main::stop_all(rt));
}

}  // namespace
}  // namespace tickreel::testing
