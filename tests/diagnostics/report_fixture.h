// A diagnostics report's parts over fresh subsystem objects, with the machine's facts read from trees
// inside a temporary folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "diagnostics/report.h"
#include "platform/fake_gpus.h"
#include "support/test_support.h"

namespace tickreel::testing {

class ReportFixture {
public:
    ReportFixture() : gpus(dir / "sys") {
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "recordings");
        std::filesystem::create_directories(dir / "clips");
        write_file(dir / "etc/os-release", "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        write_file(dir / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        state::Config config;
        parts.state = std::make_shared<state::AppState>(dir / "data", config, dir / "recordings", dir / "clips");
        parts.buffer_index = std::make_shared<buffer::IndexCell>(SystemClock::instance());
        parts.kept_library = library;
        parts.drive = drive;
        parts.recorder = recorder;
        parts.ffmpeg = ffmpeg;
        parts.combat_log = combat_log;
        parts.heard_from = heard;
        parts.encounters = std::make_shared<storage::Encounters>();
        parts.journal = journal;
        parts.ticks = ticks;
        parts.list_microphones = [this](const std::optional<std::string>&) { return microphones; };
        parts.roots = {dir / "etc/os-release", dir / "proc", gpus.roots()};
        parts.clock = &clock;
    }

    std::string report() const { return diagnostics::build_report(parts, dir / "data/app.log"); }

    // The report's lines that start with `label` and its colon, with the continuation lines below them.
    std::vector<std::string> lines_of(const std::string& label) const {
        std::vector<std::string> found;
        const std::string text = report();
        std::size_t at = 0;
        bool inside = false;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (line.starts_with(label + ":")) {
                inside = true;
            } else if (!inside || !line.starts_with(std::string(18, ' '))) {
                inside = false;
                continue;
            }
            found.push_back(line);
        }
        return found;
    }
    // The value of the one line labelled `label`.
    std::string value_of(const std::string& label) const {
        const auto lines = lines_of(label);
        return lines.empty() ? std::string("(no line)")
                             : lines.front().substr(std::max<std::size_t>(label.size() + 1, 18));
    }

    TempDir dir;
    FakeGpus gpus;
    ManualClock clock{1'765'000'000'000};
    std::shared_ptr<kept::LibraryCell> library = std::make_shared<kept::LibraryCell>();
    std::shared_ptr<folders::DriveStatus> drive = std::make_shared<folders::DriveStatus>();
    std::shared_ptr<recorder::PublishedStatus> recorder = std::make_shared<recorder::PublishedStatus>();
    std::shared_ptr<state::FfmpegCell> ffmpeg = std::make_shared<state::FfmpegCell>();
    std::shared_ptr<combatlog::ReaderStatus> combat_log = std::make_shared<combatlog::ReaderStatus>();
    std::shared_ptr<storage::HeardFrom> heard = std::make_shared<storage::HeardFrom>();
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<ticks::TickState> ticks = std::make_shared<ticks::TickState>(SystemClock::instance());
    Result<std::vector<audio::MicEntry>> microphones = std::vector<audio::MicEntry>{};
    diagnostics::ReportParts parts{.clock = clock};
};

}  // namespace tickreel::testing
