// The saves and the storage round that follow the footage, run on the recorder's passes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "kept/kept_save.h"
#include "buffer/upkeep.h"
#include "capture/pass_listener.h"
#include "state/app_state.h"
#include "state/folders/drive.h"

namespace tickreel::recorder {

// The recorder's passes finish the saves that are due: each pass while recording, and all of them when
// it stops for a move, an update or quitting.
class DueSaves final : public PassListener {
public:
    explicit DueSaves(kept::KeptParts parts) : parts_(std::move(parts)) {}
    void pass_ended(bool recording) override { kept::finish_due_saves(parts_, recording, *parts_.clock); }
    void held() override { kept::finish_due_saves(parts_, false, *parts_.clock); }
    void loop_ended() override { kept::finish_due_saves(parts_, false, *parts_.clock); }

private:
    kept::KeptParts parts_;
};

// The recorder's passes run the storage round: as the loop starts, then every 10 s; a hold of the
// recorder starts the 10 s again from its release.
class StorageRounds final : public PassListener {
public:
    StorageRounds(std::shared_ptr<state::AppState> app, std::shared_ptr<buffer::IndexCell> index,
                  std::shared_ptr<folders::DriveStatus> drive, buffer::StorageParts parts, const Clock& clock);
    void loop_started() override;
    void pass_ended(bool recording) override;
    void held() override { held_ = true; }

private:
    void round();

    std::shared_ptr<state::AppState> app_;
    std::shared_ptr<buffer::IndexCell> index_;
    std::shared_ptr<folders::DriveStatus> drive_;
    buffer::StorageParts parts_;
    const Clock& clock_;
    std::int64_t last_ms_ = 0;  // steady
    bool held_ = false;
};

}  // namespace tickreel::recorder
