// tickreel: links with the real program, copied where an installed copy lives, and throw-away home and
// XDG folders: the registration, and a link opened through the desktop reaching the running copy.
#include <gtest/gtest.h>

#include "app/program.h"
#include "capture/peers.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test gets its own X display, temporary folder and port. The copied program, the folders it
// writes to and the opener all lie under dir_, and start() and open_link() both build on env(), so
// the opener looks for the link's handler in the same XDG folders the program registered it in.
class LinkRegistration : public ::testing::Test {
protected:
    // A copy of the program in `folder`, installed (an "uninstall" beside it) or portable.
    fs::path copy_program(const fs::path& folder, bool installed) {
        fs::create_directories(folder);
        const auto binary = folder / "tickreel";
        fs::copy_file(player_program(), binary, fs::copy_options::overwrite_existing);
        // The file beside the binary is the only difference between the two kinds of copy, so a
        // test that sees a registration, or none, can put it down to this marker.
        if (installed) write_text(folder / "uninstall", "");
        return binary;
    }

    // These are applied after Program has set its own variables, so the nullopt takes
    // TICKREEL_DATA away again. The program then has to find its data folder through
    // XDG_DATA_HOME, as an installed one would, and data() names the folder it ends up with.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"TICKREEL_DATA", std::nullopt},
                {"XDG_DATA_HOME", (dir_ / "share").string()},
                {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"XDG_CURRENT_DESKTOP", std::nullopt}};
    }

    fs::path data() const { return dir_ / "share" / "tickreel"; }
    fs::path handler() const { return dir_ / "share" / "applications" / "tickreel-link.desktop"; }

    std::unique_ptr<Program> start(const fs::path& binary, std::vector<std::string> args = {"--minimized"}) {
        // The config goes where the program will look by itself. A second start writes the same
        // port_ again, so both starts of a test use one port.
        write_config_with_port(data(), port_);
        return std::make_unique<Program>(data(), dir_ / "run", std::move(args), xvfb_.display(),
                                         ProgramRun{binary, env()});
    }

    // Opens the link as the desktop would, with the program's home and XDG folders.
    void open_link(const std::string& opener, const std::string& link) {
        platform::SpawnOptions options;
        options.argv =
            opener == "gio" ? std::vector<std::string>{"gio", "open", link} : std::vector<std::string>{opener, link};
        options.env = env();
        // Home and runtime folder are the ones start() gives the program. With others, the copy
        // launched for the link would not share them with the running one.
        options.env["HOME"] = (dir_ / "run").string();
        options.env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
        options.env["DISPLAY"] = xvfb_.display();
        // A busy machine starts the opener and the copy it hands the link to slowly.
        auto ran = platform::run(options, {.time_limit = 120s});
        // A fatal failure here leaves only this helper. The test goes on and then fails at its
        // wait for the link's log line.
        ASSERT_TRUE(ran);
        EXPECT_TRUE(ran->status.success()) << ran->err;
    }

    std::size_t count(const std::string& text, const std::string& needle) const {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    Xvfb xvfb_;
    TempDir dir_;
    std::uint16_t port_ = free_port();
};

TEST_F(LinkRegistration, AnInstalledCopyRegistersOnceAndALinkReachesTheRunningCopy) {
    const auto binary = copy_program(dir_ / "opt" / "tickreel", true);
    {
        // The block ends the first run before the second starts, so the second finds a
        // registration already written.
        auto first = start(binary);
        ASSERT_TRUE(first->wait_for_log("Listening on")) << first->log();
        EXPECT_EQ(first->terminate(), 0);
    }
    auto program = start(binary);
    ASSERT_TRUE(program->wait_for_log("Listening on")) << program->log();
    // This reads the whole app.log, as log() would leave out the first run's text. One match over
    // two starts means the second did not register again.
    EXPECT_EQ(count(read_text(data() / "app.log"), "Registered tickreel:// links for this app (they weren't)"), 1u);
    EXPECT_EQ(read_text(handler()).find("Exec=" + binary.string() + " %u\n") != std::string::npos, true);
    open_link("xdg-open", "tickreel:hello");
    EXPECT_TRUE(program->wait_for_log("Ignored a link that isn't a share link (tickreel:hello)")) << program->log();
    EXPECT_EQ(program->terminate(), 0);
}

TEST_F(LinkRegistration, APathWithABlankAndADollarIsQuotedAndGioReachesTheRunningCopy) {
    const auto binary = copy_program(dir_ / "my games" / "$tick", true);
    auto program = start(binary);
    ASSERT_TRUE(program->wait_for_log("Registered tickreel:// links for this app (they weren't)")) << program->log();
    // Two rules of desktop entries stack here: inside quotes a dollar takes a backslash, and a
    // backslash in a string value is itself doubled. The four backslashes of this literal are two
    // in the file, so the line ends in /my games/\\$tick/tickreel" %u.
    const auto exec = "Exec=\"" + (dir_ / "my games").string() + "/\\\\$tick/tickreel\" %u\n";
    EXPECT_NE(read_text(handler()).find(exec), std::string::npos) << read_text(handler());
    open_link("gio", "tickreel:hello");
    EXPECT_TRUE(program->wait_for_log("Ignored a link that isn't a share link (tickreel:hello)")) << program->log();
    EXPECT_EQ(program->terminate(), 0);
}

TEST_F(LinkRegistration, APortableCopyWritesNothing) {
    const auto binary = copy_program(dir_ / "portable", false);
    auto program = start(binary);
    // A registration that doesn't happen leaves nothing to wait for, so the checks wait for the
    // server's line instead.
    ASSERT_TRUE(program->wait_for_log("Listening on")) << program->log();
    EXPECT_FALSE(fs::exists(handler()));
    EXPECT_EQ(program->log().find("tickreel:// links"), std::string::npos);
    EXPECT_EQ(program->terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
