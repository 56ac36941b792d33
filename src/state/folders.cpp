/*
 * Picks the data folder from the environment, falling back to the home folder; the sources are
 * tried in turn and nothing is created.
 */
#include "state/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tickreel::folders {

namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // With HOME unset or empty, the password database names the home folder.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

bool usable_absolute(const char* value) { return value && *value && value[0] == '/'; }

}  // namespace

std::filesystem::path data_dir() {
    if (const char* env = std::getenv("TICKREEL_DATA"); usable_absolute(env)) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); usable_absolute(xdg))
        return std::filesystem::path(xdg) / "tickreel";
    return home_dir() / ".local" / "share" / "tickreel";
}

}  // namespace tickreel::folders
