// What a smaller copy of a stretch of footage would look like within the share limits: the route's work,
// on the routes' job pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "buffer/snapshots.h"
#include "export/fit.h"

namespace tickreel::share {

struct FitQuery {
    std::uint64_t snapshot = 0;
    double start = 0;
    double end = 0;
};

struct FitParts {
    std::function<std::shared_ptr<const buffer::Snapshot>(std::uint64_t id)> find_snapshot;
    std::optional<std::filesystem::path> ffmpeg;
    std::function<export_::ShareLimits()> limits;
};

// The range checked, its first segment probed and fitted to the limits in force.
std::expected<export_::ShareFitAnswer, Refusal> run_fit_task(const FitParts& parts, const FitQuery& query);

// {"width", "height", "secs", "fit", "maxSecs"} as text in that order.
std::string fit_answer_text(const export_::ShareFitAnswer& answer);

}  // namespace tickreel::share
