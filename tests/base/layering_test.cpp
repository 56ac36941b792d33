// The source checks that `make test` runs: the layering check over src/ and cmake/modules.cmake passes on the real
// tree and fails on planted breaches in every form of include, namespace and module dependency; the unused-function
// check fails on a planted function that nothing in src/ calls.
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

// An exit code of -1 means the script gave none: the pipe couldn't be opened or the shell didn't
// exit normally. The output holds what the script printed, errors included.
struct CheckResult {
    int exit_code = -1;
    std::string output;
};

// Runs one of the scripts in the source tree and waits for it to end. The script's own path is
// quoted here, but args go to the shell as they are, so the caller must quote each path in them.
CheckResult run_check(const std::string& script, const std::string& args) {
    // popen reads standard output alone, so standard error is joined to it. The tests compare the
    // output exactly, and an unexpected complaint from the script then fails them too.
    const std::string command = "bash '" + std::string(TICKREEL_SOURCE_DIR) + "/scripts/" + script + "' " + args + " 2>&1";
    CheckResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Reads to the end before closing the pipe, as a script with more to say could otherwise be
    // cut off in the middle. The count goes to append because the buffer has no ending zero.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not the exit code itself: on Linux an exit with 1 arrives as
    // 256. A shell ended by a signal has no exit code and leaves -1, which none of the tests
    // accept.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Takes the src folder itself. The planted trees keep cmake/modules.cmake beside it, as the real
// tree does.
CheckResult check_layering(const fs::path& src) { return run_check("check-layering", "'" + src.string() + "'"); }

TEST(Layering, TheRealTreeHoldsTheOrder) {
    const CheckResult result = check_layering(fs::path(TICKREEL_SOURCE_DIR) / "src");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Exit code 0 isn't enough: a passing check must also print nothing.
    EXPECT_EQ(result.output, "");
}

// Each case plants files under src/ and, when it says so, cmake/modules.cmake; without one, every planted
// folder gets a module with no DEPS. The check must print exactly `says` (one breach, or nothing).
TEST(Layering, PlantedBreachesFailTheCheck) {
    // A case whose include crosses from one top folder to another brings its own module text,
    // because a module with no DEPS would add a second breach to the output. The upward includes,
    // for example, list server in the DEPS of base, so the direction is the one thing left to
    // report.
    struct Case {
        const char* what;
        // Paths under src with the text of each file. An empty text is enough where a file only
        // has to exist for an include to find it.
        std::map<std::string, std::string> files;
        std::string says;
        // Null, which a case gets by leaving it off, asks for the module list made from the
        // planted folders.
        const char* modules = nullptr;
    } cases[] = {
        {"a downward include, its module's DEPS over several lines with comments and LIBS",
         {{"server/a.h", "#include \"base/b.h\"\n"}, {"base/b.h", "namespace tickreel::text {}\n"}},
         "",
         "# the order (bottom first)\ntickreel_module(base LIBS PkgConfig::ICU)\n"
         "tickreel_module(server DEPS\n  base  # the bottom one\n  LIBS Some::Lib)\n"},
        {"an upward include",
         {{"base/a.h", "#include \"server/b.h\"\n"}, {"server/b.h", ""}},
         "src/base/a.h includes server/b.h, from a higher folder",
         "tickreel_module(base DEPS server)\ntickreel_module(server)\n"},
        {"an upward include in angle brackets",
         {{"base/a.h", "#include <server/b.h>\n"}, {"server/b.h", ""}},
         "src/base/a.h includes server/b.h, from a higher folder",
         "tickreel_module(base DEPS server)\ntickreel_module(server)\n"},
        {"an upward include relative to the file",
         {{"base/a.h", "#  include \"../server/b.h\"\n"}, {"server/b.h", ""}},
         "src/base/a.h includes server/b.h, from a higher folder",
         "tickreel_module(base DEPS server)\ntickreel_module(server)\n"},
        {"a system header whose folder has a module's name",
         {{"base/a.h", "#include <server/if.h>\n"}, {"server/b.h", ""}},
         ""},
        {"a namespace in another subsystem's folder",
         {{"json/a.h", "namespace tickreel::server {\nstruct Planted;\n}\n"}},
         "src/json/a.h declares tickreel::server, which belongs in src/server"},
        {"a nested namespace in another subsystem's folder",
         {{"state/a.h", "namespace tickreel {\nnamespace pvm {\n}\n}\n"}},
         "src/state/a.h declares tickreel::pvm, which belongs in src/pvm"},
        {"a nested namespace on the same line",
         {{"state/a.h", "namespace tickreel { namespace pvm {\n}}\n"}},
         "src/state/a.h declares tickreel::pvm, which belongs in src/pvm"},
        {"a nested namespace after a comment and a declaration",
         {{"state/a.h", "namespace tickreel {\n// planted\nstruct A;\nint n = 1'000; namespace pvm {}\n}\n"}},
         "src/state/a.h declares tickreel::pvm, which belongs in src/pvm"},
        {"a namespace whose braces open on the next lines",
         {{"state/a.h", "namespace tickreel\n{\ninline namespace pvm\n{\n}\n}\n"}},
         "src/state/a.h declares tickreel::pvm, which belongs in src/pvm"},
        {"a namespace two levels down",
         {{"state/a.h", "namespace tickreel::pvm::planted {}\n"}},
         "src/state/a.h declares tickreel::pvm, which belongs in src/pvm"},
        {"namespaces in comments and strings, a using directive and a nested tickreel elsewhere",
         {{"state/a.h",
           "// namespace tickreel::pvm {\n/* namespace tickreel { namespace pvm {\n*/\n"
           "const char* s = \"namespace tickreel { namespace pvm {\";\nconst char* r = R\"x({ \")x\";\n"
           "using namespace tickreel::pvm;\nnamespace other::tickreel::pvm {}\nnamespace tickreel::state {}\n"}},
         ""},
        {"a new namespace in two folders",
         {{"base/a.h", "namespace tickreel::planted {}\n"}, {"json/b.h", "namespace tickreel::planted {}\n"}},
         "src/json/b.h declares tickreel::planted, which src/base declares too"},
        {"a subfolder including its folder's root",
         {{"state/core/a.h", "#include \"state/b.h\"\n"}, {"state/b.h", ""}},
         "src/state/core/a.h includes state/b.h, from the root of src/state, which sits above its subfolders"},
        {"two subfolders including each other",
         {{"state/core/a.h", "#include \"state/folders/b.h\"\n"}, {"state/folders/b.h", "#include \"../core/a.h\"\n"}},
         "src/state/core and src/state/folders include each other"},
        {"one subfolder including another, and the root including both",
         {{"state/a.h", "#include \"state/core/b.h\"\n#include \"state/folders/c.h\"\n"},
          {"state/core/b.h", ""},
          {"state/folders/c.h", "#include \"state/core/b.h\"\n"}},
         ""},
        {"a subfolder's namespace in another folder",
         {{"json/a.h", "namespace tickreel::storage {}\n"}, {"state/storage/b.h", ""}},
         "src/json/a.h declares tickreel::storage, which belongs in src/state"},
        {"a folder outside the order", {{"planted/a.h", ""}}, "src/planted isn't in the layering order"},
        {"a module's DEPS leave out a folder it includes",
         {{"server/a.h", "#include \"base/b.h\"\n"}, {"base/b.h", ""}},
         "src/server includes base, which its DEPS in cmake/modules.cmake leave out",
         "tickreel_module(base)\ntickreel_module(server)\n"},
        {"a module's DEPS name a folder it doesn't include",
         {{"server/a.h", "#include \"base/b.h\"\n"}, {"base/b.h", ""}, {"json/c.h", ""}},
         "cmake/modules.cmake lists json in the DEPS of server, which no file in src/server includes",
         "tickreel_module(base)\ntickreel_module(json)\ntickreel_module(server DEPS base json)\n"},
        {"a folder without a module",
         {{"base/a.h", ""}, {"json/b.h", ""}},
         "src/json has no tickreel_module in cmake/modules.cmake",
         "tickreel_module(base)\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so files planted for one can't cause a breach in the next.
        testing::TempDir dir;
        std::string modules;
        for (const auto& [path, text] : c.files) {
            const fs::path file = dir / "src" / path;
            fs::create_directories(file.parent_path());
            testing::write_text(file, text);
            // Only the part before the first slash names the module: state/core/b.h and
            // state/folders/c.h both belong to state.
            const std::string line = "tickreel_module(" + path.substr(0, path.find('/')) + ")\n";
            // Several files may share a top folder, and its module must be declared once. The
            // search is for the whole line, closing bracket included, so a folder whose name
            // merely begins another's isn't taken for it.
            if (modules.find(line) == std::string::npos) modules += line;
        }
        fs::create_directories(dir / "cmake");
        testing::write_text(dir / "cmake" / "modules.cmake", c.modules ? c.modules : modules);
        const CheckResult result = check_layering(dir / "src");
        // A breach must give exactly 1. A script the shell can't find gives 127 and fails here,
        // even for a case that expects a breach.
        EXPECT_EQ(result.exit_code, c.says.empty() ? 0 : 1) << c.what << "\n" << result.output;
        // The comparison covers the whole output with its line end, so a second breach reported
        // beside the expected one fails the case.
        EXPECT_EQ(result.output, c.says.empty() ? "" : c.says + "\n") << c.what;
    }
}

// Writes each text at its path under root, making the folders on the way. Files already there
// under other names are left alone.
void plant(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
        fs::create_directories((root / path).parent_path());
        testing::write_text(root / path, text);
    }
}

// Only the function that nothing calls is reported, by its definition: not one that the allow-list names, nor one
// whose caller cppcheck can't parse (it chokes on 0ms in a loop), nor one a header doesn't declare.
TEST(UnusedFunctions, APlantedUncalledFunctionFailsTheCheck) {
    testing::TempDir dir;
    // uncalled is on the third line of base/a.cpp, after the include and called, which is where
    // the expected 3 comes from. called_from_unparsed has its one caller in late.cpp, inside the
    // loop over milliseconds, and file_only is static and missing from the header.
    plant(dir / "src", {
        {"base/a.h", "int called();\nint uncalled();\nint allowed();\nint called_from_unparsed();\n"},
        {"base/a.cpp", "#include \"base/a.h\"\nint called() { return 1; }\nint uncalled() { return 2; }\n"
                       "int allowed() { return 3; }\nint called_from_unparsed() { return 4; }\n"
                       "static int file_only() { return 5; }\n"},
        {"base/late.cpp", "#include <chrono>\nusing namespace std::chrono_literals;\nint late() {\n    int n = 0;\n"
                          "    for (auto t = 0ms; t < 200ms; t += 100ms) n += called_from_unparsed();\n    return n;\n}\n"},
        {"app/main.cpp", "#include \"base/a.h\"\nint late();\nint main() { return called() + late(); }\n"},
    });
    // An entry is a path under src, a space and the function's name, and a line starting with # is
    // a comment. The list lies beside src, outside the tree being checked.
    testing::write_text(dir / "allow", "# deliberate\nbase/a.cpp allowed\n");
    const std::string args = "'" + (dir / "src").string() + "' '" + (dir / "allow").string() + "'";
    CheckResult result = run_check("check-unused-functions", args);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    // The report puts src/ before the path, while entries in the allow-list leave it out.
    EXPECT_EQ(result.output, "src/base/a.cpp:3: uncalled\n");

    // The tree stays the same and only the list changes, so the pass comes from the new entry.
    // allowed has to be listed again because this write replaces the first list.
    testing::write_text(dir / "allow", "base/a.cpp allowed\nbase/a.cpp uncalled\n");
    result = run_check("check-unused-functions", args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace tickreel
