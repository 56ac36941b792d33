// The feedback routes: the form's draft and limits, the screenshot, sending and discarding.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/job_pool.h"
#include "diagnostics/feedback_capture.h"
#include "diagnostics/feedback_send.h"
#include "server/router.h"

namespace tickreel::server {

struct FeedbackParts {
    std::shared_ptr<feedback::Feedback> feedback;
    std::shared_ptr<JobPool> jobs;
    // Takes one picture of the viewer and gives the way to make JPEGs of it; unset without a window system.
    // The page's picture, waited for at most the time given.
    std::function<Result<feedback::TakeJpeg>(std::chrono::milliseconds)> snapshot;
};

// GET /api/feedback, POST /api/feedback/capture, /api/feedback/send and /api/feedback/discard, and
// GET /media/feedback/{file}.
void add_feedback_routes(RouteTable& table, FeedbackParts parts);

}  // namespace tickreel::server
