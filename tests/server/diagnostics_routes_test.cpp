// The diagnostics routes through the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diagnostics/report_fixture.h"
#include "platform/clipboard.h"
#include "server/routes_diagnostics.h"
#include "server/server_fixture.h"

namespace tickreel::testing {
namespace {

// Runs the diagnostics, feedback and clipboard routes over real HTTP, with the report and the
// clipboard replaced by functions that the test supplies. routes_over wraps the two functions in a
// route group, ServerFixture mounts it, and the get and post helpers send raw requests to its
// port. Tests then compare the status and body with what the functions recorded or what landed on
// disk. Whatever such a function captures by reference is shared with the server, so it is atomic
// or held under a mutex and is declared before the fixture.
std::vector<server::RouteGroup> routes_over(std::function<std::string()> report,
                                            std::function<Status(const std::string&)> copy = {}) {
    // Calling an empty std::function throws, so a test that names no clipboard gets one that
    // refuses. The last test depends on this.
    if (!copy) copy = platform::no_clipboard;
    // Both functions are captured by copy because the group is used after this call has returned.
    return {[report, copy](server::RouteTable& table) {
        server::add_diagnostics_routes(table, {std::make_shared<JobPool>(), report, copy});
    }};
}

// The Origin names the server's own address and port, as a page it served would. The type can be
// changed to test how a route treats other content types.
RawReply post(ServerFixture& server, const std::string& path, const std::string& body,
              const std::string& type = "application/json") {
    return raw_request(
        server.port(),
        request_text("POST", path, server.port(),
                     {"Content-Type: " + type, "Origin: http://127.0.0.1:" + std::to_string(server.port())}, body));
}

// Goes through the JSON writer so that any character in a path is escaped.
std::string path_body(const std::string& path) { return nlohmann::json{{"path", path}}.dump(); }

RawReply get(ServerFixture& server, const std::string& path) {
    return server.get(path, {"Origin: http://127.0.0.1:" + std::to_string(server.port())});
}

// Throws if the body isn't JSON or has no "text" string, so an error answer fails the test here.
std::string text_of(const RawReply& reply) { return nlohmann::json::parse(reply.body).at("text").get<std::string>(); }

// Lines of 99 characters and a line feed.
std::string report_of(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += fmt::format("{:<99}\n", fmt::format("line {}", i));
    // Trims the overshoot when the size isn't a multiple of 100: for 250, three lines make 300
    // bytes and the last is cut in half.
    text.resize(bytes);
    return text;
}

TEST(DiagnosticsRoutes, AnswerTheRedactedReport) {
    ReportFixture report;
    // Has to be set before the request, since the report is built while the request is handled and
    // takes the name to hide from there.
    ScopedEnv user("USER", "kestrel");
    write_text(report.dir / "data/app.log", "2026-01-01 00:00:00.000 Failed for kestrel\n");
    ServerFixture server(routes_over([parts = report.parts] { return diagnostics::build_report_with_log(parts); }));
    const auto reply = get(server, "/api/diagnostics");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const std::string text = text_of(reply);
    EXPECT_TRUE(text.starts_with("Tickreel diagnostics, made ")) << text;
    EXPECT_NE(text.find("\nSystem:           Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nRecent errors\n2026-01-01 00:00:00.000 Failed for <user>\n"), std::string::npos) << text;
    // Searches the whole report, not only the log line checked above.
    EXPECT_EQ(text.find("kestrel"), std::string::npos);
}

TEST(DiagnosticsRoutes, TheFeedbackFormGetsTheReportCutTo48KiB) {
    // Under the limit of 49,152 bytes, so both routes must give the same answer byte for byte.
    const std::string small = report_of(40'000);
    const std::string large = report_of(100'000);
    ServerFixture small_server(routes_over([small] { return small; }));
    EXPECT_EQ(get(small_server, "/api/feedback/diagnostics").body, get(small_server, "/api/diagnostics").body);
    EXPECT_EQ(text_of(get(small_server, "/api/feedback/diagnostics")), small);

    ServerFixture large_server(routes_over([large] { return large; }));
    EXPECT_EQ(text_of(get(large_server, "/api/diagnostics")), large);
    // At least 50,848 of the 100,000 bytes have to go, which the notice gives as 50 KB. The notice
    // itself counts towards the limit.
    const std::string cut = text_of(get(large_server, "/api/feedback/diagnostics"));
    EXPECT_LE(cut.size(), 49'152u);
    EXPECT_NE(cut.find("[... 50 KB of the report left out ...]"), std::string::npos) << cut.size();
    // The opening of the report survives, so the cut is made further in.
    EXPECT_TRUE(cut.starts_with("line 0 ")) << cut.substr(0, 20);
}

TEST(DiagnosticsRoutes, AReportThatFailsAnswers500AndServingGoesOn) {
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which doesn't convert to the report's function type.
    ServerFixture server(routes_over([]() -> std::string { throw std::runtime_error("the report broke"); }));
    const auto reply = get(server, "/api/diagnostics");
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("the report broke"), std::string::npos) << reply.body;
    // A second request after the failure shows that the exception ended neither the server nor its
    // handling of reports.
    EXPECT_EQ(get(server, "/api/feedback/diagnostics").status, 500);
}

TEST(DiagnosticsRoutes, SavingRefusesPathsThatArentATxtFileInAFolder) {
    // Counts how often the report is built; it stays at zero if each request is refused before
    // that work.
    std::atomic<int> built = 0;
    ServerFixture server(routes_over([&built] {
        ++built;
        return std::string("report\n");
    }));
    const std::string dir = server.dir().string();
    // Paths that are relative, lack a name before .txt or end in another way get 400, as does text
    // that isn't JSON. Valid JSON of the wrong shape, a repeated "path" included, gets 422.
    const struct {
        std::string body;
        int status;
        std::string sentence;
    } cases[] = {
        {path_body("report.txt"), 400, "Pick a .txt file to save the diagnostics in"},
        {path_body(dir + "/report.log"), 400, "Pick a .txt file to save the diagnostics in"},
        {path_body(dir + "/.txt"), 400, "Pick a .txt file to save the diagnostics in"},
        {path_body(dir + "/report."), 400, "Pick a .txt file to save the diagnostics in"},
        {path_body(dir + "/report.txt/"), 400, "Pick a .txt file to save the diagnostics in"},
        {path_body(dir + "/no-such-folder/report.txt"), 400, "That folder isn't there"},
        {R"({"path": 5})", 422, "Failed to deserialize the JSON body into the target type"},
        {R"({})", 422, "Failed to deserialize the JSON body into the target type"},
        {R"({"path": "/a.txt", "path": "/b.txt"})", 422, "Failed to deserialize the JSON body into the target type"},
        {"{", 400, "Failed to parse the request body as JSON"},
    };
    for (const auto& c : cases) {
        const auto reply = post(server, "/api/diagnostics/save", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        // Compares only the start, so a sentence may be followed by details of the error.
        EXPECT_TRUE(reply.body.starts_with(c.sentence)) << c.body << ": " << reply.body;
    }
    EXPECT_EQ(post(server, "/api/diagnostics/save", path_body(dir + "/r.txt"), "text/plain").status, 415);
    EXPECT_EQ(built.load(), 0);
}

TEST(DiagnosticsRoutes, SavingWritesTheReportWithItsLineFeeds) {
    ServerFixture server(routes_over([] { return std::string("line one\nline two\r\n"); }));
    // The upper-case ending is accepted: .txt is matched without regard to case.
    const auto file = server.dir() / "Report.TXT";
    // Longer than the new report, so any tail left from the old text would show in the comparison
    // below.
    write_text(file, "an old report that is longer than the new one\n");
    // Blanks and tabs around the path are trimmed, and the answer names the trimmed path.
    const auto reply = post(server, "/api/diagnostics/save", path_body("  " + file.string() + " \t"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, nlohmann::json({{"path", file.string()}}).dump());
    EXPECT_EQ(read_text(file), "line one\nline two\r\n");
    // An array holding just the path is accepted in place of the object.
    EXPECT_EQ(post(server, "/api/diagnostics/save", R"([")" + file.string() + R"("])").status, 200);

    const auto link = server.dir() / "link.txt";
    std::filesystem::create_symlink(file, link);
    ASSERT_EQ(post(server, "/api/diagnostics/save", path_body(link.string())).status, 200);
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link is replaced, not written through";
}

TEST(DiagnosticsRoutes, SavingOverAFolderFailsAndLeavesItAlone) {
    ServerFixture server(routes_over([] { return std::string("report\n"); }));
    // The name ends in .txt and its parent exists, so the path checks pass and only the write
    // fails: hence 500 and not 400.
    const auto folder = server.dir() / "taken.txt";
    std::filesystem::create_directories(folder);
    write_text(folder / "inside", "kept");
    const auto reply = post(server, "/api/diagnostics/save", path_body(folder.string()));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Couldn't save it: Is a directory (os error 21)");
    EXPECT_EQ(read_text(folder / "inside"), "kept");
    // The folder's own name has no dot after "taken.txt", so only a leftover with a further suffix
    // would match.
    for (const auto& entry : std::filesystem::directory_iterator(server.dir()))
        EXPECT_EQ(entry.path().filename().string().find("taken.txt."), std::string::npos)
            << "no temporary file is left";
}

TEST(DiagnosticsRoutes, TheClipboardTakesAtMostAMillionCharacters) {
    std::vector<std::string> copied;
    std::mutex lock;
    ServerFixture server(routes_over([] { return std::string(); },
                                     [&](const std::string& text) -> Status {
                                         // The copy function is called while serving a request,
                                         // and the test reads the same vector, so both sides take
                                         // the lock.
                                         std::lock_guard hold(lock);
                                         copied.push_back(text);
                                         return {};
                                     }));
    const std::string expected = R"(Expected { "text": <text> })";
    // A wrong type, a missing key, a repeated key, unfinished JSON and trailing text all get one
    // sentence and 400, unlike the save route, which tells them apart.
    for (const std::string body : {R"({"text": 5})", R"({})", R"({"text": "a", "text": "b"})", "[", "{} x"}) {
        const auto reply = post(server, "/api/clipboard", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, expected) << body;
    }
    EXPECT_EQ(post(server, "/api/clipboard", R"({"text": "a"})", "text/plain").body, expected);
    EXPECT_EQ(post(server, "/api/clipboard", R"(["abc"])").status, 204);
    // Empty text is still text, and unknown keys are ignored.
    EXPECT_EQ(post(server, "/api/clipboard", R"({"text": "", "other": 1})").status, 204);
    EXPECT_EQ(post(server, "/api/clipboard", R"({"text": "a\nb"})").status, 204);
    // Each é is two bytes in UTF-8, so this is 1,000,000 characters in 2,000,000 bytes. It is
    // accepted, which shows that the limit counts characters.
    std::string two_byte;
    for (int i = 0; i < 1'000'000; ++i) two_byte += "é";
    EXPECT_EQ(post(server, "/api/clipboard", nlohmann::json{{"text", two_byte}}.dump()).status, 204);
    // One character over the limit is refused although it is about half as many bytes as the text
    // before.
    const auto over = post(server, "/api/clipboard", nlohmann::json{{"text", std::string(1'000'001, 'x')}}.dump());
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "That's too much text for the clipboard");
    std::lock_guard hold(lock);
    // Only the four requests answered with 204 reached the clipboard.
    ASSERT_EQ(copied.size(), 4u);
    EXPECT_EQ(copied[0], "abc");
    EXPECT_EQ(copied[1], "");
    EXPECT_EQ(copied[2], "a\nb");
    EXPECT_EQ(copied[3].size(), 2'000'000u);
}

TEST(DiagnosticsRoutes, WithoutADisplayTheClipboardRefuses) {
    // No copy function is given, so routes_over puts in the refusing clipboard, whose error text
    // becomes the body.
    ServerFixture server(routes_over([] { return std::string(); }));
    const auto reply = post(server, "/api/clipboard", R"({"text": "x"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "can't open the clipboard: there's no display");
}

}  // namespace
}  // namespace tickreel::testing
