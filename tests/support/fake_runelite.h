// RuneLite as the set-up tests meet it: a RuneLite folder laid out as RuneLite writes it, a stand-in
// client process, and a /proc of a test's own that shows only the processes the test started.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::testing {

// Copies tools/fake-runelite's folder to `parent`/.runelite and answers that path.
std::filesystem::path make_runelite_folder(const std::filesystem::path& parent);

// A /proc holding links to the chosen processes only, so parallel tests don't see each other's clients.
class FakeProc {
public:
    const std::filesystem::path& root() const { return dir_.path(); }
    void show(pid_t pid);
    void hide(pid_t pid);

private:
    TempDir dir_;
};

// The stand-in client, named RuneLite, started with `args`; killed when it goes.
platform::Child start_stand_in(const std::vector<std::string>& args = {});

// The stand-in lock holder on `lock_file`; returns once it holds the lock.
platform::Child hold_settings_lock(const std::filesystem::path& lock_file);

}  // namespace tickreel::testing
