/*
 * Checks reading command lines from a /proc tree and finding the running program's own file, with
 * made-up trees and with the real one. Two tests expect the program to be called test_platform, so
 * they depend on the name of the test binary.
 */
#include "platform/procfs.h"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Procfs, CommandLinesOfTheNumberedFoldersOnly) {
    testing::TempDir proc;
    // The length is given because the text holds null bytes, and without it the string would end
    // after bash. The three arguments with their nulls take 5 + 3 + 2 = 10 bytes.
    testing::write_file(proc / "12/cmdline", std::string("bash\0-c\0x\0", 10));
    // Kernel threads have an empty cmdline like this; the process is still listed, with no
    // arguments.
    testing::write_file(proc / "40/cmdline", "");
    testing::write_file(proc / "self/cmdline", std::string("me\0", 3));
    // Starts with a digit but isn't a number, so it must not be taken for process 4.
    testing::write_file(proc / "4x/cmdline", std::string("odd\0", 4));
    auto lines = process_command_lines(proc.path());
    // The order of a folder listing isn't fixed, so sort before comparing by position.
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].pid, 12);
    EXPECT_EQ(lines[0].args, (std::vector<std::string>{"bash", "-c", "x"}));
    EXPECT_EQ(lines[1].pid, 40);
    EXPECT_TRUE(lines[1].args.empty());
}

TEST(Procfs, TheRealListHoldsThisProcess) {
    auto lines = process_command_lines();
    auto self = std::find_if(lines.begin(), lines.end(), [](const auto& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, lines.end());
    ASSERT_FALSE(self->args.empty());
    EXPECT_EQ(fs::path(self->args[0]).filename(), "test_platform");
}

TEST(Procfs, TheOwnExecutableIsTheRunningProgram) {
    auto exe = own_executable();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "test_platform");
    testing::TempDir empty;
    EXPECT_EQ(own_executable(empty.path()), std::nullopt);
}

}  // namespace
}  // namespace tickreel::platform
