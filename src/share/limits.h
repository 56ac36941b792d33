// Sharing's own state: the share limits in force (from share-limits.json, else the defaults), the list of
// clips whose replay data is still being written, the share links file and the share job slot. Start-up
// makes one `ShareState`; the exports below this folder reach it as their `export_::ShareServices`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <stop_token>
#include <string>

#include "base/clock.h"
#include "export/fit.h"
#include "json/writer.h"
#include "share/job_slot.h"
#include "share/links.h"

namespace tickreel::share {

using KeptLimits = export_::ShareLimits;

// maxBytes within 1 MiB to 16 GiB and maxSecs within 10 to 14400 s.
bool limits_in_range(const KeptLimits& limits);

// Writes "maxBytes" and "maxSecs" (always with a fraction) into the open object.
void write_limits(json::TextWriter& writer, const KeptLimits& limits);

// The limits kept in `data_folder`/share-limits.json when they came from this build's share site and lie
// in range; else the defaults (100 MiB, 1800 s). Nothing is logged.
KeptLimits load_kept_limits(const std::filesystem::path& data_folder);

class ShareState final : public export_::ShareServices {
public:
    explicit ShareState(std::filesystem::path data_folder, const Clock& clock)
        : data_folder_(data_folder), clock_(clock), links_(std::move(data_folder)) {}
    ShareState(const ShareState&) = delete;
    ShareState& operator=(const ShareState&) = delete;

    const std::filesystem::path& data_folder() const { return data_folder_; }
    const Clock& clock() const { return clock_; }

    // The limits in force; read from the data folder on first use.
    KeptLimits get_share_limits() override;
    // Makes `limits`, given by the share site `base`, the ones in force; when they differ from the old
    // ones, logs them and writes share-limits.json (a failed write is logged; they stay in force).
    void keep_limits(const std::string& base, const KeptLimits& limits);
    // True, noting the time, when the service may be asked for its limits again (once a minute).
    bool take_limits_ask();

    // The clips and exports whose replay data is being written; the clips thread marks its clips here too.
    clips::ReplayDataPending& replay_data_pending() override { return *replay_data_pending_; }
    std::shared_ptr<clips::ReplayDataPending> replay_data_pending_cell() const { return replay_data_pending_; }

    LinksFile& links() { return links_; }
    JobSlot& jobs() { return jobs_; }

private:
    const std::filesystem::path data_folder_;
    const Clock& clock_;
    LinksFile links_;
    JobSlot jobs_;
    std::mutex ask_lock_;
    std::optional<std::int64_t> last_ask_ms_;
    std::mutex limits_lock_;
    std::optional<KeptLimits> limits_;
    std::shared_ptr<clips::ReplayDataPending> replay_data_pending_ = std::make_shared<clips::ReplayDataPending>(clock_);
};

}  // namespace tickreel::share
