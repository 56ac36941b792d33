/*
 * Tells a callback when another window starts or stops covering the viewer. Each look gathers
 * facts from the X server, covered_candidate judges them without further calls, and CoverMemory
 * delays and filters the result so that only changes are reported.
 */
#include "app/covered.h"

#include <algorithm>
#include <chrono>

#include "app/chores.h"
#include "base/clock.h"

namespace tickreel::main {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kCoveredAfterMs = 1000;
constexpr auto kLookEvery = 500ms;

bool shown(const std::optional<x11::WindowInfo>& info) { return info && info->mapped && !info->minimized; }

// The stacking order lists windows bottom to top.
bool above(const std::vector<std::uint64_t>& stacking, std::uint64_t window, std::uint64_t viewer) {
    // A window missing from the list counts as not above.
    const auto w = std::find(stacking.begin(), stacking.end(), window);
    const auto v = std::find(stacking.begin(), stacking.end(), viewer);
    return w != stacking.end() && v != stacking.end() && w > v;
}

// Whether `window` is a dialog of `owner`'s, or a dialog of one of its dialogs.
bool owned_by(x11::Connection& x, std::uint64_t window, std::uint64_t owner) {
    constexpr int kMostOwners = 32;  // a chain that loops (a client's mistake) ends here
    auto next = x.transient_for(window);
    for (int i = 0; next && i < kMostOwners; ++i) {
        if (*next == owner) return true;
        next = x.transient_for(*next);
    }
    return false;
}

CoverFacts look_at_screen(x11::Connection& x, std::uint64_t viewer, const x11::WindowInfo& viewer_info) {
    CoverFacts facts;
    facts.viewer_shown = shown(viewer_info);
    auto active = x.active_window();
    // With active left unset, covered_candidate answers false, so the remaining queries can be
    // skipped.
    if (!active || *active == viewer) return facts;
    facts.active = active;
    facts.active_is_viewers = owned_by(x, *active, viewer);
    facts.active_shown = shown(x.describe(*active));
    facts.active_above = above(x.client_windows(), *active, viewer);
    facts.viewer_rect = x.root_rect(viewer);
    facts.active_rect = x.root_rect(*active);
    return facts;
}

}  // namespace

bool covered_candidate(const CoverFacts& facts) {
    if (!facts.viewer_shown || !facts.active || facts.active_is_viewers || !facts.active_shown || !facts.active_above)
        return false;
    // A rectangle that couldn't be read counts as not covered.
    if (!facts.viewer_rect || !facts.active_rect) return false;
    return facts.active_rect->contains(*facts.viewer_rect);
}

// Times must come from a steady clock, as their difference is the wait. Candidates at 0, 500 and
// 1000 ms give nothing, nothing, then true; a further one gives nothing, and the first look
// without a candidate gives false and restarts the wait.
std::optional<bool> CoverMemory::look(bool candidate, std::int64_t steady_ms) {
    bool covered = false;
    if (candidate) {
        if (!since_) since_ = steady_ms;
        covered = steady_ms - *since_ >= kCoveredAfterMs;
    } else {
        since_.reset();
    }
    if (covered == reported_) return std::nullopt;
    reported_ = covered;
    return covered;
}

void watch_covered(std::stop_token stop, const std::string& display, std::uint64_t viewer,
                   const std::function<void(bool)>& report) {
    CoverMemory memory;
    const Clock& clock = SystemClock::instance();
    do {
        auto* x = x11::thread_connection(display);
        if (!x) return;
        const auto viewer_info = x->describe(viewer);
        // The viewer's window is gone or can't be read; the watch ends without a last report.
        if (!viewer_info) return;
        const bool candidate = covered_candidate(look_at_screen(*x, viewer, *viewer_info));
        // The pause comes after the look, so the first look is immediate, and a stop request ends
        // the loop there.
        if (auto changed = memory.look(candidate, clock.steady_ms())) report(*changed);
    } while (pause_for(kLookEvery, stop));
}

}  // namespace tickreel::main
