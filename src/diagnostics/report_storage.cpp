/*
 * Describes the footage buffer, its limits, the saved library and the drives that hold the app's
 * folders. write_storage_lines reads the settings and folder paths once and hands them to the
 * helpers, so lines that use the same value can't contradict each other. The disk lines first
 * group the folders by device, then ask for the space once per group. The buffer index, the
 * library and the state must be set; the encounter and drive parts may be missing.
 */
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "base/text.h"
#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "json/writer.h"
#include "platform/diskspace.h"
#include "state/folders/folders.h"

namespace tickreel::diagnostics {

namespace {

namespace fs = std::filesystem;

// File names on Linux are plain bytes and needn't be UTF-8, so they are converted before they go
// into the report's text.
std::string path_text(const fs::path& path) { return text::lossy_utf8(path.string()); }

std::string shortest(double value) {
    std::string out;
    json::append_whole_or_f64(out, value);
    return out;
}

std::string buffer_value(const ReportParts& parts, const state::Config& settings, std::int64_t now) {
    // Both totals are taken in one visit to the index, so that the length and the size belong
    // together.
    const auto [secs, bytes] = parts.buffer_index->with([](const buffer::BufferIndex& index) {
        return std::tuple{index.total_secs(), index.total_bytes()};
    });
    // A total that isn't above zero counts as 0, and the bit rate, which divides by it, is then
    // left out.
    const double seconds = secs > 0 ? secs : 0.0;
    // std::round takes halves upward here, where the format alone would round them to even: 150 s
    // are 2.5 min and show as 3, not 2.
    std::string value =
        fmt::format("{:.0f} of {} min, {}", std::round(seconds / 60.0), settings.buffer_minutes, gib_text(bytes));
    // Bytes times 8 over seconds, in millions: 1'500'000'000 bytes in 600 s give "20.0 Mbit/s".
    if (seconds > 0) value += fmt::format(", {} Mbit/s", one_decimal(static_cast<double>(bytes) * 8.0 / seconds / 1e6));
    if (parts.encounters) {
        const auto kept =
            parts.encounters->protected_from(settings.encounter_max_minutes, settings.protect_encounters, now);
        if (kept.keep) value += "; keeping an encounter since " + time_ago(true, kept.from, now);
    }
    return value;
}

std::string drive_text(const folders::DiskStatus& disk) {
    // The free space can be unknown in any state, so its text is made first and used by each of
    // the cases.
    const std::string free = disk.free ? folders::format_size(*disk.free) + " free" : std::string("not known");
    switch (disk.state) {
        case folders::DiskState::Ok:
            return fmt::format("drive fine ({})", free);
        case folders::DiskState::Low:
            return fmt::format("drive low ({}): the buffer gives up footage to keep {} free, {:.0f} s so far", free,
                               folders::format_size(disk.floor), disk.trimmed);
        case folders::DiskState::Full:
            return fmt::format("drive almost full ({}): recording paused until {} is free", free,
                               folders::format_size(disk.resume));
    }
    // A state that none of the cases names still gives the free space, without a verdict on the
    // drive.
    return free;
}

std::string buffer_limits_value(const ReportParts& parts, const state::Config& settings) {
    // Zero or less means that there is no limit; the same holds for kept_max_gb in the library
    // line.
    const std::string size = settings.buffer_max_gb > 0 ? fmt::format("at most {} GB", shortest(settings.buffer_max_gb))
                                                        : std::string("no size limit");
    const folders::DiskStatus disk = parts.drive ? parts.drive->read() : folders::DiskStatus{};
    return fmt::format("{}; smart buffer {}; {}", size, settings.smart_buffer ? "on" : "off", drive_text(disk));
}

std::string library_value(const ReportParts& parts, const state::Config& settings) {
    const auto [own, friends, bytes] = parts.kept_library->with([](const kept::KeptLibrary& library) {
        return std::tuple{library.own_entries.size(), library.friend_entries.size(), kept::total_size_bytes(library)};
    });
    // The first number covers both kinds and the friends' share is named only when there is one:
    // 12 own and 3 friends' entries give "15 replays (3 friends')".
    return fmt::format("{} replays{}, {} ({})", own + friends,
                       friends > 0 ? fmt::format(" ({} friends')", friends) : std::string(), gib_text(bytes),
                       settings.kept_max_gb > 0 ? fmt::format("limit {} GB", shortest(settings.kept_max_gb))
                                                : std::string("no limit"));
}

// Folders on one device share a group. `drive` is the text to show, and `first` is the path that
// the group's free space is asked for.
struct DriveGroup {
    std::optional<std::uint64_t> device;  // none: the folder can't be reached, a group of its own
    std::string drive;
    fs::path first;
    std::vector<std::string> names;
};

std::vector<DriveGroup> group_by_drive(const std::vector<std::pair<std::string, fs::path>>& folders) {
    std::vector<DriveGroup> groups;
    for (const auto& [name, path] : folders) {
        const auto drive = platform::drive_of(path);
        // `drive` is tested before its device is read, so an unreachable folder matches no group.
        // A group without a device can't equal a real one either, so two unreachable folders stay
        // apart.
        auto same = std::find_if(groups.begin(), groups.end(),
                                 [&](const DriveGroup& g) { return drive && g.device == drive->device; });
        if (same != groups.end()) {
            same->names.push_back(name);
            continue;
        }
        // Groups keep the order in which their first folder came. An unreachable folder has no
        // mount point, so its own path is shown instead.
        groups.push_back({drive ? std::optional(drive->device) : std::nullopt,
                          path_text(drive ? drive->mount_point : path),
                          path,
                          {name}});
    }
    return groups;
}

std::string space_text(const DriveGroup& group) {
    const auto space = group.device ? platform::disk_space(group.first) : std::nullopt;
    // A total of zero has to stop here, since the percentage below divides by it. 50 GiB free of
    // 200 GiB give "50.0 GB free of 200.0 GB (25 %)".
    if (!space || space->total == 0) return "not there";
    return fmt::format("{} free of {} ({:.0f} %)", gib_text(space->free), gib_text(space->total),
                       static_cast<double>(space->free) * 100.0 / static_cast<double>(space->total));
}

std::vector<std::string> disk_values(const fs::path& recordings, const fs::path& clips, const fs::path& data) {
    std::vector<std::string> values;
    // With recordings and clips on one drive and data on another, this gives two lines, the first
    // naming "recordings, clips".
    for (const auto& group : group_by_drive({{"recordings", recordings}, {"clips", clips}, {"data", data}}))
        values.push_back(fmt::format("{} ({}): {}", group.drive, joined(group.names, ", "), space_text(group)));
    return values;
}

}  // namespace

void write_storage_lines(std::string& out, const ReportParts& parts, std::int64_t now) {
    const auto settings = state::read_settings(*parts.state);
    const fs::path recordings = folders::read_folder(parts.state->recordings_dir);
    const fs::path clips = folders::read_folder(parts.state->clips_dir);
    const fs::path& data = parts.state->data_dir;
    write_labelled_line(out, "Buffer", buffer_value(parts, settings, now));
    write_labelled_line(out, "Buffer limits", buffer_limits_value(parts, settings));
    write_labelled_line(out, "Saved library", library_value(parts, settings));
    write_labelled_lines(out, "Disk", disk_values(recordings, clips, data));
    write_labelled_lines(
        out, "Folders",
        {"data " + path_text(data), "recordings " + path_text(recordings), "clips " + path_text(clips)});
}

}  // namespace tickreel::diagnostics
