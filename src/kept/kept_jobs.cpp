/*
 * Holds the saves that can't be made yet and mirrors them in a journal, so that they survive a
 * restart. Edits go through PendingSaves::change, which alters the list and rewrites the whole
 * journal under one lock; the reading methods take the same lock and return copies or plain
 * answers. The record_fields tables name the members that go to the file, for writing and reading
 * alike. restore fills the list from the journal and replaces what was there, so it belongs before
 * the first new save.
 */
#include "kept/kept_jobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "buffer/journals.h"
#include "json/fields.h"
#include "json/record_names.h"
#include "state/core/log.h"

namespace tickreel::kept {

namespace fs = std::filesystem;

// The order counts as well as the names: in the array form the values have no names and are told
// apart by position.
constexpr auto record_fields(std::type_identity<Report>) {
    using json_text::Field;
    using json_text::required;
    return std::tuple{Field{"ts", &Report::ts, required}, Field{"kc", &Report::kc},
                      Field{"secs", &Report::secs},       Field{"pb", &Report::pb, required},
                      Field{"death", &Report::death},     Field{"fightStart", &Report::fight_start},
                      Field{"raid", &Report::raid},       Field{"entered", &Report::entered},
                      Field{"stats", &Report::stats}};
}

namespace {

// Starts at 1, so the 0 of a default KeepJob is never mistaken for a number given out.
std::atomic<std::uint64_t> job_counter{1};

void write_job_kind(json::TextWriter& w, std::string_view key, const KeepJob& job) {
    json_text::write_str(w, key, kind_word(job.kind));
}
Status read_job_kind(json::Reader& r, KeepJob& job) { return json::assign(read_kind(r), job.kind); }

// A report reads as an object or as an array of its values.
void write_job_report(json::TextWriter& w, std::string_view key, const KeepJob& job) {
    json_text::write_member(w, key, job.report, json_text::Figures::floats);
}
Status read_job_report(json::Reader& r, KeepJob& job) { return json::assign_optional(r, job.report, read_report); }

}  // namespace

// `id` and `made_at` are not in the table, because a run's numbers and steady-clock times mean
// nothing in the next one; read_pending_keeps sets both anew. A member added to KeepJob is lost on
// restart unless it gets a line here.
constexpr auto record_fields(std::type_identity<KeepJob>) {
    using json_text::Field;
    using json_text::required;
    using json_text::Spelled;
    return std::tuple{Spelled<KeepJob>{"kind", write_job_kind, read_job_kind, required},
                      Field{"title", &KeepJob::title, required},
                      Field{"detail", &KeepJob::detail, required},
                      Field{"icon", &KeepJob::icon},
                      Field{"startMs", &KeepJob::start_ms, required},
                      Field{"endMs", &KeepJob::end_ms, required},
                      Field{"focusMs", &KeepJob::focus_ms, required},
                      Spelled<KeepJob>{"report", write_job_report, read_job_report}};
}

// NaN fails the first test and infinity the second; exactly 10,800 s still passes.
bool plausible_fight_secs(double secs) { return secs > 0 && secs <= kLongestFightSecs; }

// The atomic step gives threads that call at the same moment different numbers.
std::uint64_t next_job_id() { return job_counter.fetch_add(1); }

KeepJob KeepJob::make(KeptKind kind, std::string title, std::string detail, std::optional<std::string> icon,
                      std::int64_t start_ms, std::int64_t end_ms, std::int64_t focus_ms) {
    KeepJob job;
    job.kind = kind;
    job.title = std::move(title);
    job.detail = std::move(detail);
    job.icon = std::move(icon);
    job.start_ms = start_ms;
    job.end_ms = end_ms;
    job.focus_ms = focus_ms;
    job.id = next_job_id();
    return job;
}

Result<Report> read_report(json::Reader& r) {
    Report report;
    auto read = json_text::read_fields_or_array(r, json::record::Report, report);
    if (!read) return std::unexpected(std::move(read.error()));
    return report;
}

std::string pending_keeps_json(std::span<const KeepJob> jobs) {
    json::TextWriter w;
    w.begin_array();
    for (const auto& job : jobs) json_text::write_record(w, job);
    w.end_array();
    return w.take();
}

Result<std::vector<KeepJob>> read_pending_keeps(std::string_view text, std::int64_t made_at) {
    json::Reader r(text, {.duplicates = json::Duplicates::keep_last});
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != json::Kind::array) return std::unexpected(json::invalid_type(r, "a sequence"));
    if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
    std::vector<KeepJob> jobs;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        KeepJob job;
        auto read = json_text::read_fields(r, json::record::PendingKeep, job);
        // One record that doesn't read fails the whole text; the jobs read before it are dropped
        // too.
        if (!read) return std::unexpected(std::move(read.error()));
        job.id = next_job_id();
        job.made_at = made_at;
        jobs.push_back(std::move(job));
    }
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return jobs;
}

// An empty list goes on as an empty text, not as "[]", and that is what has the file deleted.
void write_pending_keeps(const fs::path& data_dir, std::span<const KeepJob> jobs) {
    buffer::rewrite_journal(data_dir / kPendingKeepsFile, jobs.empty() ? std::string() : pending_keeps_json(jobs));
}

// The journal is written before the lock is released, so two changes at once can't leave the older
// list in the file. `change` must not call this object's other methods: they take the same
// non-recursive mutex. If it answers false it must have left the list alone, or the journal falls
// behind.
void PendingSaves::change(const std::function<bool(std::vector<KeepJob>&)>& change) {
    std::lock_guard hold(mutex_);
    if (change(jobs_)) write_pending_keeps(data_dir_, jobs_);
}

// The caller can work through the copy without holding the lock, but it may soon be out of date;
// contains tells whether a job is still waiting.
std::vector<KeepJob> PendingSaves::copy() const {
    std::lock_guard hold(mutex_);
    return jobs_;
}

bool PendingSaves::empty() const {
    std::lock_guard hold(mutex_);
    return jobs_.empty();
}

bool PendingSaves::contains(std::uint64_t id) const {
    std::lock_guard hold(mutex_);
    return std::any_of(jobs_.begin(), jobs_.end(), [&](const KeepJob& job) { return job.id == id; });
}

// Rewrites the journal even when no job has that number, so a repeated call only writes the same
// list again.
void PendingSaves::remove(std::uint64_t id) {
    change([id](std::vector<KeepJob>& jobs) {
        std::erase_if(jobs, [id](const KeepJob& job) { return job.id == id; });
        return true;
    });
}

std::vector<std::int64_t> PendingSaves::starts() const {
    std::lock_guard hold(mutex_);
    std::vector<std::int64_t> out;
    for (const auto& job : jobs_) out.push_back(job.start_ms);
    return out;
}

void PendingSaves::restore(const Clock& clock) {
    buffer::restore_journal(data_dir_ / kPendingKeepsFile, [&](std::string_view text) -> Status {
        // Waiting times count from now, since steady-clock readings of an earlier run can't be
        // compared with this one's.
        auto jobs = read_pending_keeps(text, clock.steady_ms());
        if (!jobs) return std::unexpected(std::move(jobs.error()));
        if (jobs->empty()) return {};
        state::write_log_line(fmt::format(
            "{} saves were still waiting for their footage when the app stopped; making them now", jobs->size()));
        std::lock_guard hold(mutex_);
        // The journal isn't rewritten here, as it already holds these jobs.
        jobs_ = std::move(*jobs);
        return {};
    });
}

void PendingSaves::drop_deleted_footage(std::span<const storage::TimeRange> deleted) {
    // Answers true only when a job was dropped, so a deletion that touches no save costs no
    // journal write.
    change([&](std::vector<KeepJob>& jobs) {
        return std::erase_if(jobs, [&](const KeepJob& job) {
                   // Only the focus decides. A job with the window 30,000 to 55,000 and the focus
                   // 50,000 stays when 20,000 to 40,000 is deleted.
                   const bool gone = storage::in_any(deleted, job.focus_ms);
                   if (gone)
                       state::write_log_line(fmt::format("Not saving \"{}\": its footage was deleted", job.title));
                   return gone;
               }) > 0;
    });
}

}  // namespace tickreel::kept
