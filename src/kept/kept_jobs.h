// Saves that wait for their footage: the job that says what to save (KeepJob), the fight report a boss
// save carries, their journal pending-keeps.json in the data folder, and the list of waiting saves
// behind its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "buffer/footage_listeners.h"
#include "json/reader.h"
#include "kept/kept_meta.h"
#include "state/storage/event_upkeep.h"

namespace tickreel::kept {

// What the auto-save rules learnt about a fight.
struct Report {
    std::int64_t ts = 0;  // the kill report's time
    std::optional<std::int64_t> kc;
    std::optional<double> secs;  // fight length the game reported
    bool pb = false;
    std::optional<std::int64_t> death;        // the boss's death as the combat log has it
    std::optional<std::int64_t> fight_start;  // the fight's start as the combat log has it
    bool raid = false;                        // the kill time runs from entering the instance
    std::optional<std::int64_t> entered;      // instance entry, or the previous boss save's focus
    std::optional<json::Value> stats;

    bool operator==(const Report&) const = default;
};

// The longest fight a report's length or start is believed for (3 h); a longer one counts as absent.
inline constexpr double kLongestFightSecs = 10'800;
bool plausible_fight_secs(double secs);

struct KeepJob {
    KeptKind kind = KeptKind::manual;
    std::string title;
    std::string detail;
    std::optional<std::string> icon;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t focus_ms = 0;
    std::optional<Report> report;
    std::uint64_t id = 0;      // unique within the run
    std::int64_t made_at = 0;  // steady ms
    // A save that failed for a passing reason (no descriptor or memory to spare) waits until then to try
    // again (steady ms), and counts its tries; neither is journaled.
    std::int64_t retry_at = 0;
    unsigned failed = 0;

    // A job with the next number of the process-wide counter; `made_at` is stamped where it starts waiting.
    static KeepJob make(KeptKind kind, std::string title, std::string detail, std::optional<std::string> icon,
                        std::int64_t start_ms, std::int64_t end_ms, std::int64_t focus_ms);
};

std::uint64_t next_job_id();

inline constexpr std::string_view kPendingKeepsFile = "pending-keeps.json";

// The journal's text: a compact array of the jobs' waiting forms.
std::string pending_keeps_json(std::span<const KeepJob> jobs);
// Reads the journal's text; each record becomes a job with a new number, made at `made_at`.
Result<std::vector<KeepJob>> read_pending_keeps(std::string_view text, std::int64_t made_at);
// Reads one report (an object, or an array of its nine values).
Result<Report> read_report(json::Reader& r);
// Rewrites data folder/pending-keeps.json, or deletes it for an empty list; failures are logged.
void write_pending_keeps(const std::filesystem::path& data_dir, std::span<const KeepJob> jobs);

// The waiting saves, in the order they came, journaled on every change. Where its lock and the library's are
// held together (the rules noting a save), its lock is taken first; nothing takes them the other way round.
class PendingSaves final : public buffer::WaitingOnFootage {
public:
    explicit PendingSaves(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    PendingSaves(const PendingSaves&) = delete;
    PendingSaves& operator=(const PendingSaves&) = delete;

    // Runs `change` on the list under the lock and rewrites the journal when it answers true.
    void change(const std::function<bool(std::vector<KeepJob>&)>& change);
    std::vector<KeepJob> copy() const;
    bool empty() const;
    bool contains(std::uint64_t id) const;
    // Drops the job with that number and rewrites the journal.
    void remove(std::uint64_t id);
    // The start of each waiting save, which the buffer's upkeep spares.
    std::vector<std::int64_t> starts() const override;
    // Drops the waiting saves whose moment lies in deleted footage, each logged
    // "Not saving "{title}": its footage was deleted".
    void drop_deleted_footage(std::span<const storage::TimeRange> deleted) override;
    // The journal's saves that were waiting when the program stopped. A journal that doesn't read is
    // logged "Ignoring pending-keeps.json: …" and kept beside as pending-keeps.json.bad.
    void restore(const Clock& clock);

private:
    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    std::vector<KeepJob> jobs_;
};

}  // namespace tickreel::kept
