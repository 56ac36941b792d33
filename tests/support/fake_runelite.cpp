#include "support/fake_runelite.h"

#include <unistd.h>

#include <stdexcept>

namespace tickreel::testing {

namespace fs = std::filesystem;

fs::path make_runelite_folder(const fs::path& parent) {
    fs::path folder = parent / ".runelite";
    // The copy makes the last folder but not its parents, so these have to exist first.
    fs::create_directories(parent);
    fs::copy(fs::path(TICKREEL_SOURCE_DIR) / "tools/fake-runelite/dot-runelite", folder, fs::copy_options::recursive);
    return folder;
}

// Links to the real /proc entry, so what is read through it is the live process.
void FakeProc::show(pid_t pid) {
    fs::create_directory_symlink(fs::path("/proc") / std::to_string(pid), dir_.path() / std::to_string(pid));
}

// Removes the link itself, not what it points to.
void FakeProc::hide(pid_t pid) { fs::remove(dir_.path() / std::to_string(pid)); }

platform::Child start_stand_in(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(fs::path(TICKREEL_BINARY_DIR) / "fake-runelite/RuneLite").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = platform::spawn({.argv = argv});
    if (!child) throw std::runtime_error(error_text(child.error()));
    // The link shows the stand-in only once it runs its own program, not the spawner's copy of ours.
    for (int i = 0; i < 5000; ++i) {
        // Reading the link can fail while the process is starting or once it has ended, so an
        // error just means another try. After 5000 tries a millisecond apart the child is returned
        // as it is.
        std::error_code ec;
        auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(child->pid()) / "exe", ec);
        if (!ec && exe.filename() == "RuneLite") break;
        usleep(1000);
    }
    return std::move(*child);
}

platform::Child hold_settings_lock(const fs::path& lock_file) {
    auto child = platform::spawn(
        {.argv = {(fs::path(TICKREEL_BINARY_DIR) / "fake-runelite/fake_runelite_lock").string(), lock_file.string()},
         .out = platform::Stdio::pipe()});
    if (!child) throw std::runtime_error(error_text(child.error()));
    char buffer[16] = {};
    // Blocks until the helper writes to its output, the sign that it holds the lock. End of stream
    // means it ended without writing, and that must not pass for a held lock.
    if (read(child->out.get(), buffer, sizeof buffer) <= 0) throw std::runtime_error("the lock holder didn't lock");
    return std::move(*child);
}

}  // namespace tickreel::testing
