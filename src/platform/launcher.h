// Handing a folder, a file or a link to the desktop's own programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

// How long an opener is watched for failing before it counts as having opened what it was given.
inline constexpr std::chrono::milliseconds kOpenerVerdict{1000};
// How long after that an opener asked to be watched on still is: one that fails later was opened only
// seemingly, and its failure is still told.
inline constexpr std::chrono::milliseconds kLateOpenerWatch{60'000};

// An opener still running at its verdict, watched on by a process of its own for up to kLateOpenerWatch.
class LateOpener {
public:
    LateOpener(UniqueFd report, UniqueFd said, std::string what)
        : report_(std::move(report)), said_(std::move(said)), what_(std::move(what)) {}

    // What became of it, without waiting: none while the watch goes on; the opener's failure with its own
    // words once it ended badly; else opened (it ended well, or still ran when the watch ended).
    std::optional<Status> verdict();

private:
    UniqueFd report_;
    UniqueFd said_;
    std::string what_;
};

// Opens `target` with xdg-open (found on PATH; argv only, no shell). The opener runs on by itself: it is
// reaped here and isn't ended with the program. xdg-open starts fine and fails afterwards, so it is watched
// for up to `verdict`: ending with an error in that time fails with the opener's own words (its standard
// error); still running then, or ending well, counts as opened. A zero `verdict` never waits (the UI thread).
// With `late`, an opener still running at the verdict is watched on, and `late` is given its watch.
Status open_with_desktop(const std::string& target, std::chrono::milliseconds verdict = kOpenerVerdict,
                         std::optional<LateOpener>* late = nullptr);

// Starts `argv` (argv[0] a path) once process `pid` has ended and nobody holds `lock_file`, or after
// `limit` at most. The waiter belongs to no one of ours: two forks, a session of its own, no death signal,
// no descriptors but /dev/null kept, so it outlives the program and holds none of its locks.
Status start_after_exit(pid_t pid, const std::filesystem::path& lock_file, const std::vector<std::string>& argv,
                        std::chrono::seconds limit);

// This process's id.
pid_t own_pid();

// Asks this process to quit the way a SIGTERM from outside does.
void quit_through_signal();
// Shows `file` selected in the desktop's file manager (its D-Bus ShowItems), else opens its folder with
// xdg-open, watched as open_with_desktop watches it (and watched on when `late` is given).
Status reveal_file(const std::filesystem::path& file, std::optional<LateOpener>* late = nullptr);

// "file://" and the path with every byte but letters, digits, "/" and "-._~" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tickreel::platform
