// Whether a fight is going on right now in the buffer, and since when: the run of combat activity that
// the newest events belong to, unless a kill, a death or leaving an instance ended it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pvm/journal_window.h"
#include "pvm/lookups.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm::attacks {

struct LiveSpan {
    std::int64_t since = 0;
    std::int64_t until = 0;  // live while now is before it
};

class LiveTracker {
public:
    // Notes the event when it is combat activity or an end mark; other events change nothing.
    void feed(const Event& event);
    // A copied journal line. Lines whose members decide whether they are activity are read only when the
    // span comes to them, so a long journal isn't parsed for the newest run; `lines` must outlive `span`.
    void feed(const JournalLines& lines, std::size_t i);
    std::optional<LiveSpan> span(std::int64_t now);

    // Which types `feed` looks at.
    static bool wants(std::string_view type);

private:
    struct Activity {
        std::int64_t ts = 0;
        std::optional<std::size_t> line;  // still to be read from `lines_`
    };
    struct EndMark {
        std::int64_t ts = 0;
        bool kill = false;
    };
    void feed(std::int64_t ts, std::string_view type, const Event& event);
    bool is_activity(const Activity& a) const;
    // The nearest activity at or before position `i` of the sorted list; none once it is `gap` or more
    // before `ts`.
    std::optional<std::size_t> activity_before(std::size_t i, std::int64_t ts) const;

    const JournalLines* lines_ = nullptr;
    std::vector<Activity> activity_;
    std::vector<EndMark> ends_;
};

// The live span of the buffer's journal at `now`; the journal is locked only while its lines are copied.
std::optional<LiveSpan> buffer_live_span(const storage::EventJournal& journal, std::int64_t now);

}  // namespace tickreel::pvm::attacks
