// The events part of a timeline answer: the events from a journal (or a saved replay's) split into plain
// events, tick rows and state tracks, each written as JSON text; and the live timeline's last such texts,
// kept for the next answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "state/storage/event_journal.h"

namespace tickreel::server {

using EventVisit = std::function<void(const storage::JournalEvent&)>;
// Hands each event of a timeline to the visit, oldest first.
using EventSource = std::function<void(const EventVisit&)>;

// A timeline's events split as the answer holds them, each as JSON text.
struct EventTexts {
    std::string events;  // the plain events, as their lines
    std::string states;  // the state tracks' rows by track, each track's sorted by time
    std::string ticks;   // the tick rows
    storage::JournalMark mark;  // where the journal stood when they were written
};

// Splits the events as the replay splitting does it; `reserve`: the bytes the plain events may take.
EventTexts split_events(const EventSource& events, std::size_t reserve = 0);

// The live timeline's events as last written, kept for the next answer: a page that asks again while
// nothing was added to the journal or taken from it (an idle program) gets them without a pass over it.
class KeptEventTexts {
public:
    // The texts of the journal's events from `from` on: the kept ones when they were written from the same
    // journal and the same start.
    std::shared_ptr<const EventTexts> texts_from(const storage::EventJournal& journal, std::int64_t from);

private:
    std::mutex lock_;
    const storage::EventJournal* journal_ = nullptr;
    std::uint64_t changes_ = 0;  // the journal's change count when the kept texts were begun
    std::int64_t from_ = 0;
    std::shared_ptr<const EventTexts> texts_;
};

}  // namespace tickreel::server
