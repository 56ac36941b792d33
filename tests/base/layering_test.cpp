// The layering check that `make test` runs over src/: passes on the real tree, fails on planted breaches.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;

struct CheckResult {
    int exit_code = -1;
    std::string output;
};

CheckResult check_layering(const fs::path& src) {
    const std::string command =
        "bash '" + std::string(TICKREEL_SOURCE_DIR) + "/scripts/check-layering' '" + src.string() + "' 2>&1";
    CheckResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Layering, TheRealTreeHoldsTheOrder) {
    const CheckResult result = check_layering(fs::path(TICKREEL_SOURCE_DIR) / "src");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "");
}

TEST(Layering, PlantedBreachesFailTheCheck) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        int exit_code;
        std::string says;
    } cases[] = {
        {"a downward include",
         {{"server/a.h", "#include \"base/b.h\"\n"}, {"base/b.h", "namespace tickreel::text {}\n"}},
         0,
         ""},
        {"an upward include",
         {{"base/a.h", "#include \"server/b.h\"\n"}, {"server/b.h", ""}},
         1,
         "src/base/a.h includes server/b.h, from a higher folder"},
        {"a namespace in another subsystem's folder",
         {{"json/a.h", "namespace tickreel::server {\nstruct Planted;\n}\n"}},
         1,
         "src/json/a.h declares tickreel::server, which belongs in src/server"},
        {"a nested namespace in another subsystem's folder",
         {{"state/a.h", "namespace tickreel {\nnamespace pvm {\n}\n}\n"}},
         1,
         "src/state/a.h declares tickreel::pvm, which belongs in src/pvm"},
        {"a new namespace in two folders",
         {{"base/a.h", "namespace tickreel::planted {}\n"}, {"json/b.h", "namespace tickreel::planted {}\n"}},
         1,
         "src/json/b.h declares tickreel::planted, which src/base declares too"},
        {"a folder outside the order", {{"planted/a.h", ""}}, 1, "src/planted isn't in the layering order"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        for (const auto& [path, text] : c.files) {
            const fs::path file = dir / "src" / path;
            fs::create_directories(file.parent_path());
            testing::write_text(file, text);
        }
        const CheckResult result = check_layering(dir / "src");
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what << "\n" << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << c.what << "\n" << result.output;
    }
}

}  // namespace
}  // namespace tickreel
