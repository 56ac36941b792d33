/*
 * Keeps one status record and a list of per-owner troubles behind a single mutex, and merges them
 * only when a reader asks. Writers change either part under the lock. read() first drops the
 * troubles whose check answers true, then puts the remaining sentences in front of last_error.
 * That merged text goes only into the returned copy, so clearing the recorder's own error can't
 * take a trouble with it.
 */
#include "capture/recorder_status.h"

#include <algorithm>

namespace tickreel::recorder {

namespace {

constexpr std::string_view kJoint = " · ";

}  // namespace

// A trouble set again meanwhile (another sentence) isn't dropped by the check of the one it replaced.
void PublishedStatus::drop_mended() const {
    // The checks run on copies with the lock released: a slow one doesn't hold up the writers, and
    // one that calls set_trouble() can't deadlock on the non-recursive mutex.
    std::vector<Trouble> checks;
    {
        std::lock_guard lock(lock_);
        for (const auto& t : troubles_)
            if (t.mended) checks.push_back(t);
    }
    std::erase_if(checks, [](const Trouble& t) { return !t.mended(); });
    if (checks.empty()) return;
    std::lock_guard lock(lock_);
    std::erase_if(troubles_, [&](const Trouble& t) {
        return std::any_of(checks.begin(), checks.end(),
                           [&](const Trouble& gone) { return gone.owner == t.owner && gone.sentence == t.sentence; });
    });
}

RecorderStatus PublishedStatus::read() const {
    drop_mended();
    std::lock_guard lock(lock_);
    RecorderStatus status = status_;
    std::string shown;
    for (const auto& t : troubles_) {
        if (!shown.empty()) shown += kJoint;
        shown += t.sentence;
    }
    if (shown.empty()) return status;
    // Troubles A and B with the recorder's error E give "A · B · E"; without an error of its own,
    // just "A · B".
    if (status.last_error) shown += std::string(kJoint) + *status.last_error;
    status.last_error = std::move(shown);
    return status;
}

void PublishedStatus::update(const std::function<void(RecorderStatus&)>& change) {
    std::lock_guard lock(lock_);
    change(status_);
}

void PublishedStatus::set_last_error(std::optional<std::string> text) {
    std::lock_guard lock(lock_);
    status_.last_error = std::move(text);
}

void PublishedStatus::clear_last_error(const std::string& text) {
    std::lock_guard lock(lock_);
    if (status_.last_error == text) status_.last_error.reset();
}

void PublishedStatus::set_last_error_if_none(const std::string& text) {
    std::lock_guard lock(lock_);
    if (!status_.last_error && troubles_.empty()) status_.last_error = text;
}

void PublishedStatus::set_trouble(const std::string& owner, std::string sentence, Mended mended) {
    std::lock_guard lock(lock_);
    auto it = std::find_if(troubles_.begin(), troubles_.end(), [&](const Trouble& t) { return t.owner == owner; });
    if (it == troubles_.end()) {
        troubles_.push_back({owner, std::move(sentence), std::move(mended)});
        return;
    }
    // An owner that already has a trouble keeps its place in the list, so the order shown doesn't
    // jump when the sentence changes.
    it->sentence = std::move(sentence);
    it->mended = std::move(mended);
}

void PublishedStatus::clear_trouble(const std::string& owner) {
    std::lock_guard lock(lock_);
    std::erase_if(troubles_, [&](const Trouble& t) { return t.owner == owner; });
}

}  // namespace tickreel::recorder
