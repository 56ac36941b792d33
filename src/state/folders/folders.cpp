/*
 * Decides where files go and whether a folder may be used for recordings or clips. Typed text
 * becomes a normalised path in parse_folder(), and the checks compare paths by their names and
 * again with symlinks resolved as far as the path exists. For a new clips folder the rules on
 * names and places come first and probe_folder() last, since it creates folders and files. The
 * space checks let a write through when the drive can't be measured. No state is kept between
 * calls.
 */
#include "state/folders/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/sat.h"
#include "base/text.h"
#include "platform/diskspace.h"
#include "platform/environment.h"
#include "platform/xdg.h"
#include "state/folders/drive.h"

namespace tickreel::folders {

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::string_view kFullPathExample = "/mnt/games/Tickreel";

bool usable_absolute(const std::optional<std::string>& value) { return value && value->starts_with('/'); }

// Follows symlinks, so a link to a folder counts as that folder and a dangling one as missing.
bool stat_ok(const fs::path& path, struct stat* st = nullptr) {
    struct stat local {};
    return ::stat(path.c_str(), st ? st : &local) == 0;
}

std::string not_full_path(std::string_view text) {
    return fmt::format("\"{}\" isn't a full path to a folder (like {})", text, kFullPathExample);
}

// One row of the folders a recording may never go into.
struct SystemFolder {
    std::string_view path;
    enum class Match { Exactly, Within, NamePrefix } match;
};

// "/" matches exactly, because as a Within row it would refuse every absolute path.
constexpr std::array<SystemFolder, 12> kSystemFolders{{
    {"/", SystemFolder::Match::Exactly},
    {"/bin", SystemFolder::Match::Within},
    {"/boot", SystemFolder::Match::Within},
    {"/dev", SystemFolder::Match::Within},
    {"/etc", SystemFolder::Match::Within},
    {"/lib", SystemFolder::Match::NamePrefix},  // /lib, /lib32, /lib64, /libx32
    {"/proc", SystemFolder::Match::Within},
    {"/run", SystemFolder::Match::Within},
    {"/sbin", SystemFolder::Match::Within},
    {"/sys", SystemFolder::Match::Within},
    {"/usr", SystemFolder::Match::Within},
    {"/var/lib", SystemFolder::Match::Within},
}};

bool matches_system_folder(const fs::path& path, const SystemFolder& row) {
    const fs::path normal = normalize_lexically(path);
    switch (row.match) {
        case SystemFolder::Match::Exactly:
            return normal == fs::path(row.path);
        case SystemFolder::Match::Within:
            return lexically_within(normal, fs::path(row.path));
        case SystemFolder::Match::NamePrefix: {
            // For /lib64/games the parts are "/", "lib64" and "games": the second is held against
            // "lib", the row's path without its slash.
            auto it = normal.begin();
            if (it == normal.end() || *it != "/" || ++it == normal.end()) return false;
            return it->string().starts_with(row.path.substr(1));
        }
    }
    return false;
}

// Where udisks mounts removable drives on Fedora and Arch: the drives, not the system.
constexpr std::string_view kRemovableMounts = "/run/media";

// Tests the path both as written and with symlinks resolved, so a link elsewhere that leads into
// /etc is refused too.
bool in_system_folder(const fs::path& path) {
    const fs::path resolved = resolve_existing(path);
    // Both forms must lie below /run/media to escape the /run row: a link there that leads to /etc
    // isn't exempt, and neither is /run/media itself.
    if (lexically_within(path, kRemovableMounts) && lexically_within(resolved, kRemovableMounts) &&
        !same_path(path, kRemovableMounts))
        return false;
    for (const auto& row : kSystemFolders) {
        if (matches_system_folder(path, row)) return true;
        // The row is resolved as well, since a system folder can itself be a link: where /bin
        // leads to /usr/bin, both sides are compared as /usr/bin.
        if (row.match == SystemFolder::Match::Within) {
            if (lexically_within(resolved, resolve_existing(fs::path(row.path)))) return true;
        } else if (matches_system_folder(resolved, row)) {
            return true;
        }
    }
    return false;
}

// FFmpeg's "concat:" inputs split names at "|", and its concat lists are read line by line.
bool breaks_concat_lists(const fs::path& path) { return path.native().find_first_of("|\r\n") != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------- locations

fs::path data_dir() {
    if (auto env = platform::env_value(platform::EnvVar::data_folder); usable_absolute(env)) return *env;
    if (auto xdg = platform::xdg_data_home()) return *xdg / "tickreel";
    // With no home folder known, the files go under /tmp/.local/share/tickreel.
    return platform::home_folder().value_or("/tmp") / ".local" / "share" / "tickreel";
}

fs::path default_clips_dir(const fs::path& fallback) {
    auto home = platform::home_from_env();
    if (!home) return fallback / "Videos" / "Tickreel";
    if (auto videos = platform::xdg_videos_dir(*home)) return normalize_lexically(*videos) / "Tickreel";
    return *home / "Videos" / "Tickreel";
}

// ---------------------------------------------------------------- path text and comparison

Result<fs::path> parse_folder(std::string_view text) {
    std::string_view t = text::trim(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    // Trimmed again because blanks may have stood inside the quotes, which the first trim couldn't
    // reach.
    t = text::trim(t);
    if (t.empty()) return fail("Pick a folder");
    // Nothing is expanded, so ~/Videos is refused like a relative path.
    if (t.front() != '/') return fail(not_full_path(t));
    return normalize_lexically(fs::path(t));
}

// Keeps a stack of names and rebuilds the path from it: /a/./b/../c/ pushes a and b, drops b,
// pushes c and gives /a/c. As this works on the text, ".." after a symlink removes the link's name
// and doesn't go to the parent of its target.
fs::path normalize_lexically(const fs::path& path) {
    fs::path out;
    std::vector<std::string> names;
    for (const auto& part : path) {
        const std::string& s = part.native();
        if (s == "/" && names.empty() && out.empty()) {
            out = "/";
        } else if (s.empty() || s == ".") {
            // A trailing "/" shows up as an empty last part.
            continue;
        } else if (s == "..") {
            // At the root there is nothing to remove, so /../a becomes /a; a relative ../a becomes
            // a.
            if (!names.empty()) names.pop_back();
        } else {
            names.push_back(s);
        }
    }
    for (auto& name : names) out /= name;
    return out;
}

fs::path comparable_path(const fs::path& path) { return normalize_lexically(path); }

bool same_path(const fs::path& a, const fs::path& b) { return comparable_path(a) == comparable_path(b); }

// Compares whole parts, so /mnt/ab isn't within /mnt/a. An empty root has no parts and so contains
// every path.
bool lexically_within(const fs::path& path, const fs::path& root) {
    const fs::path p = comparable_path(path);
    const fs::path r = comparable_path(root);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

std::optional<fs::path> nearest_existing(const fs::path& path) { return platform::nearest_existing(path); }

fs::path resolve_existing(const fs::path& path) {
    auto base = nearest_existing(path);
    if (!base) return path;
    // realpath needs a path that exists, hence the nearest existing ancestor. It allocates the
    // result, which has to be freed here.
    char* real = ::realpath(base->c_str(), nullptr);
    if (!real) return path;
    fs::path out(real);
    std::free(real);
    // Counts the parts the ancestor covers, to skip them in `path`; this relies on the ancestor
    // being a leading piece of it. With /link leading to /data, /link/new/x skips "/" and "link"
    // and becomes /data/new/x.
    const auto depth = std::distance(base->begin(), base->end());
    auto it = path.begin();
    std::advance(it, depth);
    for (; it != path.end(); ++it)
        if (!it->empty()) out /= *it;
    return out;
}

std::optional<FileIdentity> folder_identity(const fs::path& path) {
    struct stat st {};
    if (!stat_ok(path, &st)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// Tries the cheapest test first. The last one finds names that neither text nor symlinks reveal,
// such as a bind mount, by comparing device and inode at each level upward; it needs `root` to
// exist.
bool is_within(const fs::path& path, const fs::path& root) {
    if (lexically_within(path, root)) return true;
    if (lexically_within(resolve_existing(path), resolve_existing(root))) return true;
    auto root_id = folder_identity(root);
    if (!root_id) return false;
    for (fs::path at = path;; at = at.parent_path()) {
        struct stat st {};
        if (stat_ok(at, &st) && S_ISDIR(st.st_mode) && FileIdentity{st.st_dev, st.st_ino} == *root_id) return true;
        // The top has itself as parent, and a relative path runs out with an empty one; without
        // this test the loop wouldn't end.
        if (at.parent_path() == at || at.parent_path().empty()) return false;
    }
}

bool inside_old_recordings(const fs::path& recordings, const fs::path& path) {
    return is_within(path, recordings / "buffer") || is_within(path, recordings / "kept");
}

// ---------------------------------------------------------------- drives and space

std::optional<dev_t> volume_of(const fs::path& path) {
    // The folder may not exist yet, so the ancestor it would be created under answers for it.
    auto at = nearest_existing(path);
    struct stat st {};
    if (!at || !stat_ok(*at, &st)) return std::nullopt;
    return st.st_dev;
}

bool same_volume(const fs::path& a, const fs::path& b) {
    auto va = volume_of(a);
    auto vb = volume_of(b);
    // An unknown device counts as a different one, so a move planned on this answer copies instead
    // of renaming.
    return va && vb && *va == *vb;
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
    auto space = folders::free_space(path);
    if (!space) return std::nullopt;
    return space->free;
}

// Units are powers of 1024: 1536 MiB gives "1.5 GB", 700 MiB gives "700 MB".
std::string format_size(std::uint64_t bytes) {
    const double x = static_cast<double>(bytes);
    if (x / static_cast<double>(kGiB) >= 1.0) return fmt::format("{:.1f} GB", x / static_cast<double>(kGiB));
    return fmt::format("{:.0f} MB", x / static_cast<double>(kMiB));
}

Status check_space_for(const fs::path& recordings, std::string_view noun, std::uint64_t needed,
                       const fs::path& target) {
    auto space = folders::free_space(target);
    if (!space) return {};
    const bool recordings_drive = same_volume(target, recordings);
    // A 300 MiB clip needs 1324 MiB free on the recordings drive and 812 MiB elsewhere. The 1 GiB
    // equals kFloorBytes, under which the drive counts as full and recording pauses. The sum
    // saturates, so a huge `needed` is refused rather than wrapping to a small one.
    const std::uint64_t required = sat_add(needed, recordings_drive ? kGiB : 512 * kMiB);
    if (space->free >= required) return {};
    const std::string note =
        recordings_drive ? fmt::format(", of which {} has to stay free for recording", format_size(kGiB)) : "";
    return fail(fmt::format("Not enough space for this {} in {}: it takes up to {} and that drive has {} free{}", noun,
                            target.string(), format_size(needed), format_size(space->free), note));
}

std::string drive_full_text(std::string_view noun, const fs::path& target) {
    return fmt::format("Not enough space for this {} in {}: that drive is full", noun, target.string());
}

Status check_space(const folders::FolderCell& recordings, std::string_view noun, std::uint64_t needed,
                   const fs::path& target) {
    return check_space_for(folders::read_folder(recordings), noun, needed, target);
}

// ---------------------------------------------------------------- folder checks

Status check_recordings_folder(const fs::path& path) {
    if (!path.is_absolute()) return fail(not_full_path(path.string()));
    if (in_system_folder(path)) return fail(fmt::format("{} is in a system folder; pick another one", path.string()));
    if (breaks_concat_lists(path))
        return fail(fmt::format("{} has a \"|\" or a line break in its name; pick another folder", path.string()));
    struct stat st {};
    // A folder that doesn't exist yet passes; probe_folder() is what creates it.
    if (!stat_ok(path, &st) || S_ISDIR(st.st_mode)) return {};
    return fail(fmt::format("{} is a file, not a folder", path.string()));
}

void remove_created_folders(const fs::path& folder, const std::optional<fs::path>& created_top) {
    if (!created_top || !lexically_within(folder, *created_top)) return;
    // rmdir takes only empty folders, so the climb ends at the first one holding anything. With
    // /mnt/a/b as `folder` and /mnt/a as `created_top`, b and then a go, and /mnt is left.
    for (fs::path at = folder;; at = at.parent_path()) {
        if (::rmdir(at.c_str()) != 0) return;
        if (same_path(at, *created_top) || at.parent_path() == at) return;
    }
}

Result<ProbeResult> probe_folder(const fs::path& folder) {
    ProbeResult result;
    // Has to run before the folders are made, since afterwards nothing is missing. Each missing
    // level overwrites the one before: for /mnt/a/b where just /mnt exists, it holds /mnt/a/b
    // first and ends as /mnt/a.
    for (fs::path at = folder; !stat_ok(at); at = at.parent_path()) {
        result.created_top = at;
        if (at.parent_path() == at || at.parent_path().empty()) break;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Can't create {}: {}", folder.string(), os_error_text(ec.value())));

    // The process id keeps two running copies of the program from using the same probe names.
    const std::string pid = std::to_string(::getpid());
    const fs::path file = folder / ("tickreel-probe-" + pid + ".tmp");
    const fs::path link = folder / ("tickreel-probe-" + pid + ".link.tmp");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::write(fd, "probe", 5) != 5) err = errno ? errno : EIO;
        // Some file systems report a failed write only on close. An earlier error is kept, being
        // the first cause.
        if (::close(fd) != 0 && err == 0) err = errno;
    }
    if (err != 0) {
        ::unlink(file.c_str());
        // The probe file has to be gone first, or rmdir would refuse the folder.
        remove_created_folders(folder, result.created_top);
        return fail(fmt::format("Can't write to {}: {}", folder.string(), os_error_text(err)));
    }
    // A folder without working hard links is no failure: a move there writes a separate copy for
    // each name of a file.
    result.links_ok = ::link(file.c_str(), link.c_str()) == 0;
    ::unlink(link.c_str());
    ::unlink(file.c_str());
    return result;
}

namespace {

// With recordings in /rec, /rec/kept/best is refused while /rec/clips passes. is_within() also
// catches a symlink into one of these folders.
Status check_not_emptied(const fs::path& candidate, const fs::path& recordings, const fs::path& data) {
    const std::array<fs::path, 5> emptied{recordings / "buffer", recordings / "kept", recordings / "tickreel-moving",
                                          data / "tmp", data / "icons"};
    for (const auto& folder : emptied) {
        if (is_within(candidate, folder))
            return fail(fmt::format("{} is in {}, where the app deletes files by itself; pick another folder",
                                    candidate.string(), folder.string()));
    }
    return {};
}

}  // namespace

Status check_clips_folder_job(const fs::path& candidate, const fs::path& recordings, const fs::path& data,
                              const std::optional<fs::path>& next_recordings) {
    if (auto ok = check_recordings_folder(candidate); !ok) return ok;
    if (auto ok = check_not_emptied(candidate, recordings, data); !ok) return ok;
    if (next_recordings) {
        // Clips put there now would lie in an emptied folder once the recordings have moved.
        if (auto ok = check_not_emptied(candidate, *next_recordings, data); !ok) return ok;
    }
    // Last because it writes to the disk: a folder refused above leaves nothing behind.
    if (auto probe = probe_folder(candidate); !probe) return fail(probe.error());
    return {};
}

}  // namespace tickreel::folders
