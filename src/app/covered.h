// Whether another window covers the viewer: the page is told, so it can stop what nobody sees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/x11.h"

namespace tickreel::main {

// What one look at the screen finds.
struct CoverFacts {
    bool viewer_shown = false;            // mapped and not minimised
    std::optional<std::uint64_t> active;  // the window the user works in, another than the viewer
    bool active_shown = false;            // mapped and not minimised
    bool active_above = false;            // above the viewer in the stacking order
    std::optional<x11::Rect> viewer_rect;
    std::optional<x11::Rect> active_rect;
    bool active_is_viewers = false;  // a dialog of the viewer's own (a file chooser, say)
};

// The viewer counts as covered while another shown window above it, which the user works in and which isn't
// one of its own dialogs, holds it whole.
bool covered_candidate(const CoverFacts& facts);

// Turns the candidate seen on each look into the value the page is told: true after a second of being
// covered without a break, false at once. Gives the value when it changed.
class CoverMemory {
public:
    std::optional<bool> look(bool candidate, std::int64_t steady_ms);

private:
    bool reported_ = false;
    std::optional<std::int64_t> since_;
};

// The body of the thread "viewer-covered": looks at `display` every 500 ms until the viewer's window is gone or a stop
// is asked for, and reports each change.
void watch_covered(std::stop_token stop, const std::string& display, std::uint64_t viewer,
                   const std::function<void(bool)>& report);

}  // namespace tickreel::main
