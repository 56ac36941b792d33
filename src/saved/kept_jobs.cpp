/*
 * Holds the saves still waiting for their footage and mirrors them in a JSON file, so a restart
 * can pick them up again. PendingSaves keeps the jobs behind one mutex; remove and
 * drop_deleted_footage edit them through change, which writes the file before it lets go of the
 * lock, while restore loads the list from that file. The field tables work together with the
 * numbered switches: the record reader hands over an index into the table, and the switch picks
 * the member to fill.
 */
#include "saved/kept_jobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "buffer/journals.h"
#include "json/record_names.h"
#include "json/writer.h"
#include "state/core/log.h"

namespace tickreel::kept {

namespace fs = std::filesystem;

namespace {

// Starts at 1, so the first id given out is 1 and not 0.
std::atomic<std::uint64_t> job_counter{1};

// An entry's position is its case number in read_report_field: "secs" is entry 2 and fills
// report.secs. Moving an entry means renumbering the cases.
constexpr json::Field kReportFields[] = {
    {"ts", true},          {"kc", false},   {"secs", false},    {"pb", true},     {"death", false},
    {"fightStart", false}, {"raid", false}, {"entered", false}, {"stats", false},
};
constexpr json::Field kPendingFields[] = {
    {"kind", true},    {"title", true}, {"detail", true},  {"icon", false},
    {"startMs", true}, {"endMs", true}, {"focusMs", true}, {"report", false},
};

Status read_report_field(json::Reader& r, Report& report, std::size_t index) {
    switch (index) {
        case 0:
            return json::assign(json::read_i64(r), report.ts);
        case 1:
            return json::assign_optional(r, report.kc, json::read_i64);
        case 2:
            return json::assign_optional(r, report.secs, json::read_f64);
        case 3:
            return json::assign(json::read_boolean(r), report.pb);
        case 4:
            return json::assign_optional(r, report.death, json::read_i64);
        case 5:
            return json::assign_optional(r, report.fight_start, json::read_i64);
        case 6:
            return json::assign(json::read_boolean(r), report.raid);
        case 7:
            return json::assign_optional(r, report.entered, json::read_i64);
        // Index 8, "stats", lands here and may be any JSON value. A field added to the table
        // without a case of its own would land here too.
        default:
            return json::assign_optional(r, report.stats, [](json::Reader& reader) { return reader.read_value(); });
    }
}

// Numbered after kPendingFields, from 0 for "kind" to 7 for "report". The job's id and made_at
// have no entry, so read_pending_keeps sets them itself.
Status read_pending_field(json::Reader& r, KeepJob& job, std::size_t index) {
    switch (index) {
        case 0:
            return json::assign(read_kind(r), job.kind);
        case 1:
            return json::assign(json::read_text(r), job.title);
        case 2:
            return json::assign(json::read_text(r), job.detail);
        case 3:
            return json::assign_optional(r, job.icon, json::read_text);
        case 4:
            return json::assign(json::read_i64(r), job.start_ms);
        case 5:
            return json::assign(json::read_i64(r), job.end_ms);
        case 6:
            return json::assign(json::read_i64(r), job.focus_ms);
        default:
            return json::assign_optional(r, job.report, read_report);
    }
}

void write_report(const Report& report, json::TextWriter& w) {
    using namespace json_text;
    w.begin_object();
    write_i64(w, "ts", report.ts);
    write_opt_i64(w, "kc", report.kc);
    write_opt_f64(w, "secs", report.secs);
    write_bool(w, "pb", report.pb);
    write_opt_i64(w, "death", report.death);
    write_opt_i64(w, "fightStart", report.fight_start);
    write_bool(w, "raid", report.raid);
    write_opt_i64(w, "entered", report.entered);
    write_opt_value(w, "stats", report.stats);
    w.end_object();
}

// The keys must match kPendingFields, or read_pending_keeps couldn't read the list back. The kind
// goes out as its word, so the file doesn't depend on the enum's numbers.
void write_pending(const KeepJob& job, json::TextWriter& w) {
    using namespace json_text;
    w.begin_object();
    write_str(w, "kind", kind_word(job.kind));
    write_str(w, "title", job.title);
    write_str(w, "detail", job.detail);
    write_opt_string(w, "icon", job.icon);
    write_i64(w, "startMs", job.start_ms);
    write_i64(w, "endMs", job.end_ms);
    write_i64(w, "focusMs", job.focus_ms);
    w.key("report");
    if (job.report)
        write_report(*job.report, w);
    else
        w.null();
    w.end_object();
}

}  // namespace

// Zero is refused and the limit itself accepted. NaN is refused as well, because comparisons with
// it are false.
bool plausible_fight_secs(double secs) { return secs > 0 && secs <= kLongestFightSecs; }

// fetch_add returns the value from before the addition and is atomic, so two threads asking at
// once get different ids.
std::uint64_t next_job_id() { return job_counter.fetch_add(1); }

// Gives the job a fresh id but doesn't fill in made_at or report; a caller that needs those sets
// them afterwards.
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
    const json::RecordShape shape{json::record::Report, kReportFields};
    // Takes an array as well as an object, unlike the pending job around it, which is read with
    // read_record.
    auto read = json::read_record_or_array(r, shape, [&](std::size_t i) { return read_report_field(r, report, i); });
    if (!read) return std::unexpected(std::move(read.error()));
    return report;
}

std::string pending_keeps_json(std::span<const KeepJob> jobs) {
    json::TextWriter w;
    w.begin_array();
    for (const auto& job : jobs) write_pending(job, w);
    w.end_array();
    return w.take();
}

// All or nothing: an error in one job discards those already read and is returned. The whole list
// shares one made_at, which the caller supplies because the file doesn't hold it.
Result<std::vector<KeepJob>> read_pending_keeps(std::string_view text, std::int64_t made_at) {
    json::Reader r(text, {.duplicates = json::Duplicates::keep_last});
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Checked before begin_array so that, say, an object at the top gets this message about the
    // expected type.
    if (*kind != json::Kind::array) return std::unexpected(json::invalid_type(r, "a sequence"));
    if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
    const json::RecordShape shape{json::record::PendingKeep, kPendingFields};
    std::vector<KeepJob> jobs;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        KeepJob job;
        auto read = json::read_record(r, shape, [&](std::size_t i) { return read_pending_field(r, job, i); });
        if (!read) return std::unexpected(std::move(read.error()));
        // The file holds no id, so a restored job draws one from the same counter as new jobs, and
        // the two can't clash.
        job.id = next_job_id();
        job.made_at = made_at;
        jobs.push_back(std::move(job));
    }
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return jobs;
}

void write_pending_keeps(const fs::path& data_dir, std::span<const KeepJob> jobs) {
    // An empty list is passed on as no text rather than as "[]".
    buffer::rewrite_journal(data_dir / kPendingKeepsFile, jobs.empty() ? std::string() : pending_keeps_json(jobs));
}

// The callback runs under the lock, and the file is written before the lock is released, so two
// changes can't write their lists in the wrong order. It must return true whenever it altered the
// list; after false the file isn't written and would lag behind the memory.
void PendingSaves::change(const std::function<bool(std::vector<KeepJob>&)>& change) {
    std::lock_guard hold(mutex_);
    if (change(jobs_)) write_pending_keeps(data_dir_, jobs_);
}

// The caller can go through the copy without holding the lock, but a job removed meanwhile is
// still in it; contains tells whether one is still waiting.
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

void PendingSaves::remove(std::uint64_t id) {
    change([id](std::vector<KeepJob>& jobs) {
        std::erase_if(jobs, [id](const KeepJob& job) { return job.id == id; });
        // True even when no job had this id, so the file is rewritten either way.
        return true;
    });
}

std::vector<std::int64_t> PendingSaves::starts() const {
    std::lock_guard hold(mutex_);
    std::vector<std::int64_t> out;
    for (const auto& job : jobs_) out.push_back(job.start_ms);
    return out;
}

// Replaces the list instead of adding to it, so it has to run before new jobs are put in, or they
// would be lost. made_at is taken from the steady clock now, since steady readings from an earlier
// run needn't be comparable with this run's.
void PendingSaves::restore(const Clock& clock) {
    buffer::restore_journal(data_dir_ / kPendingKeepsFile, [&](std::string_view text) -> Status {
        auto jobs = read_pending_keeps(text, clock.steady_ms());
        if (!jobs) return std::unexpected(std::move(jobs.error()));
        if (jobs->empty()) return {};
        state::write_log_line(fmt::format(
            "{} saves were still waiting for their footage when the app stopped; making them now", jobs->size()));
        // Parsing and logging are done on a local list first, so the lock covers only the swap.
        std::lock_guard hold(mutex_);
        jobs_ = std::move(*jobs);
        return {};
    });
}

void PendingSaves::drop_deleted_footage(std::span<const state::TimeRange> deleted) {
    change([&](std::vector<KeepJob>& jobs) {
        // Only the focus moment decides: a job from 1000 to 9000 with its focus at 5000 stays when
        // just 1000 to 2000 is deleted. The file is rewritten only if at least one job was
        // dropped.
        return std::erase_if(jobs, [&](const KeepJob& job) {
                   const bool gone = state::in_any(deleted, job.focus_ms);
                   if (gone)
                       state::write_log_line(fmt::format("Not saving \"{}\": its footage was deleted", job.title));
                   return gone;
               }) > 0;
    });
}

}  // namespace tickreel::kept
