/*
 * Keeps the single import slot and moves its job from checking to asking or failed. A share link,
 * given directly or parsed from a deep link, gets a new job number and a look-up task; the task
 * works without the lock and brings its result back through with_job. `mutex_` guards the slot,
 * and the job number tells a late task whether the slot is still its own. Cancelling, declining
 * and replacing all raise the job's signal, then change or empty the slot under the same lock.
 */
#include "import/imports.h"

#include <fmt/format.h>

#include "import/links.h"
#include "net/httpclient.h"
#include "kept/kept_folders.h"
#include "state/core/log.h"

namespace tickreel::import {

namespace {

std::string site_url(std::string_view base, std::string_view id) { return fmt::format("{}/c/{}", base, id); }

}  // namespace

// Whatever the reason for a missing origin, the caller gets the fixed sentence `no_site_text`,
// which start_import returns with status 503.
std::expected<std::string, std::string> site_base() {
    auto origin = httpclient::site_origin();
    if (!origin) return std::unexpected(std::string(no_site_text));
    return std::move(*origin);
}

Imports::Imports(ImportParts parts) : parts_(std::move(parts)) {}

// The signal goes first, so that a task still at work can end early. cancel_import has let go of
// the mutex before the wait begins; holding it would block a look-up that needs with_job to
// finish. The tasks capture `this`, so the wait must come before the members go.
Imports::~Imports() {
    cancel_import();
    tasks_.stop_all();
}

// The site is checked before the lock, so a 503 leaves the present job untouched. A job that is
// asking doesn't count as running, and a new link replaces it, even one for the same share.
std::expected<ImportJob, Refusal> Imports::start_import(std::string_view share_id) {
    auto base = site_base();
    if (!base) return std::unexpected(Refusal{503, std::move(base.error())});
    std::lock_guard hold(mutex_);
    if (slot_ && is_running(slot_->record.state)) {
        if (slot_->record.id == share_id) {
            state::write_log_line(fmt::format("The share link {} came again while it's being imported", share_id));
            // The live count is in the shared atomic, not in the record, so it is filled in on the
            // copy.
            ImportJob copy = slot_->record;
            copy.received = slot_->progress->load();
            return copy;
        }
        state::write_log_line(
            fmt::format("Refused the share link {}: the share {} is being imported", share_id, slot_->record.id));
        // The running job remembers the refused share, and write_json reports it under "refused".
        slot_->record.refused = std::string(share_id);
        return std::unexpected(Refusal{409, "Another replay is being imported"});
    }
    // A job asking or finished is replaced: its look-up, if still running, is stopped through its signal,
    // which nothing else holds once the slot lets go of it.
    if (slot_) slot_->cancel->cancel();
    // Numbers start at 1 and aren't reused, so a task of job 4 can't touch job 5 even when both
    // are for the same share.
    const std::uint64_t job = ++last_job_;
    state::write_log_line(fmt::format("Looking up the share link {}", share_id));
    ImportJob record;
    record.job = job;
    record.state = ImportState::checking;
    record.id = std::string(share_id);
    record.url = site_url(*base, share_id);
    auto cancel = std::make_shared<CancelSignal>();
    slot_ = Slot{record, std::nullopt, std::make_shared<std::atomic<std::uint64_t>>(0), cancel};
    // The task owns copies of the id and base, because `share_id` is only a view, and shares the
    // signal, which thus outlives an emptied slot. A fast look-up waits in with_job until this
    // method releases the lock.
    start_task("import-lookup", [this, id = record.id, base = *base, job, cancel]() mutable {
        look_up(std::move(id), std::move(base), job, std::move(cancel));
    });
    return record;
}

bool Imports::open_deep_link(std::string_view link) {
    const auto id = parse_deep_link(link);
    if (!id) {
        state::write_log_line(fmt::format("Ignored a link that isn't a share link ({})", clean_link_for_log(link)));
        return false;
    }
    auto started = start_import(*id);
    if (started) return true;
    state::write_log_line(fmt::format("Didn't open the share link: {}", started.error().sentence));
    // A 409 counts as handled, since another import holds the slot; a 503 gives false.
    return started.error().status == 409;
}

// The state changes at once, without waiting for the task. A look-up that ends later finds the job
// no longer checking and drops its result.
void Imports::cancel_import() {
    std::lock_guard hold(mutex_);
    if (!slot_ || is_finished(slot_->record.state)) return;
    slot_->cancel->cancel();
    slot_->question.reset();
    slot_->record.step.reset();
    slot_->record.state = ImportState::cancelled;
    state::write_log_line(fmt::format("Cancelling the import of the share {}", slot_->record.id));
}

std::optional<ImportJob> Imports::snapshot_job() const {
    std::lock_guard hold(mutex_);
    if (!slot_) return std::nullopt;
    ImportJob copy = slot_->record;
    copy.received = slot_->progress->load();
    return copy;
}

// The id must match, so a late no to one share can't remove the job of another. Once a download
// has begun this does nothing; cancel_import is the way to stop it.
void Imports::decline(std::string_view share_id) {
    std::lock_guard hold(mutex_);
    if (!slot_ || slot_->record.id != share_id) return;
    const auto state = slot_->record.state;
    if (state != ImportState::checking && state != ImportState::asking) return;
    slot_->cancel->cancel();
    slot_.reset();
    state::write_log_line(fmt::format("Not importing the share {}", share_id));
}

void Imports::dismiss() {
    std::lock_guard hold(mutex_);
    if (slot_ && is_finished(slot_->record.state)) slot_.reset();
}

std::uint32_t Imports::imports_running() const { return parts_.state ? parts_.state->importing.load() : 0; }

// `work` runs with `mutex_` held, so it must not call a method that locks it again, such as
// snapshot_job. If the job was replaced or its slot emptied, `work` is silently not run.
void Imports::with_job(std::uint64_t job, const std::function<void(Slot&)>& work) {
    std::lock_guard hold(mutex_);
    if (slot_ && slot_->record.job == job) work(*slot_);
}

void Imports::start_task(std::string name, std::function<void()> body) {
    auto started = tasks_.start(std::move(name), std::move(body));
    if (!started) state::write_log_line("Couldn't start the import: " + error_text(started.error()));
}

// Works out what saving a video of this size would push out of the library, without deleting
// anything. None means that nothing has to go, or that the state or library isn't there.
std::optional<MakesRoom> Imports::plan_room(std::uint64_t video_bytes) const {
    if (!parts_.state || !parts_.library) return std::nullopt;
    const double limit_gb = state::read_settings(*parts_.state).kept_max_gb;
    const auto export_folder = parts_.exporting ? parts_.exporting->folder() : std::nullopt;
    const auto budget = kept::budget_bytes(limit_gb);
    return parts_.library->with([&](const kept::KeptLibrary& library) -> std::optional<MakesRoom> {
        std::vector<std::string> keep;
        // The replay an export is reading goes on the keep list handed to plan_trim.
        if (auto id = kept::id_from_path(library.folder, export_folder)) keep.push_back(*id);
        const auto plan = kept::plan_trim(library, budget, keep, video_bytes, true);
        if (plan.empty()) return std::nullopt;
        MakesRoom room{0, 0, 0, limit_gb};
        for (const auto& pick : plan) {
            // Friends' entries are only counted, while own entries also add their bytes. An own
            // pick that find_entry doesn't know is left out of both.
            if (pick.friend_entry) {
                ++room.friends;
            } else if (const auto* entry = kept::find_entry(library, pick.id)) {
                ++room.own;
                room.own_bytes += entry->size_bytes;
            }
        }
        return room;
    });
}

void Imports::look_up(std::string share_id, std::string base, std::uint64_t job, std::shared_ptr<CancelSignal> cancel) {
    LookupInputs inputs{share_id, base, std::nullopt, [this](std::uint64_t bytes) { return plan_room(bytes); }};
    if (parts_.state) inputs.install_id = state::read_settings(*parts_.state).install_id;
    // Runs without the lock, so the job can be cancelled, declined or replaced meanwhile; the
    // state is therefore checked again below.
    auto outcome = look_up_share(inputs, *parts_.clock, *cancel);
    with_job(job, [&](Slot& slot) {
        if (slot.record.state != ImportState::checking) return;
        if (!outcome) {
            state::write_log_line(fmt::format("Couldn't open the share link {}: {}", share_id, outcome.error()));
            slot.record.state = ImportState::failed;
            slot.record.error = outcome.error();
            return;
        }
        // Logged before `about` is moved out, as the title is read from it. An unknown size shows
        // as 0 MB.
        state::write_log_line(fmt::format("The share {} is \"{}\" ({} MB): asking whether to import it", share_id,
                                          outcome->about.title, mib_rounded_up(outcome->bytes.value_or(0))));
        slot.record.state = ImportState::asking;
        slot.record.about = std::move(outcome->about);
        slot.record.bytes = outcome->bytes;
        slot.record.makes_room = outcome->makes_room;
        slot.question = std::move(outcome->question);
    });
}

}  // namespace tickreel::import
