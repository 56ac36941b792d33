/*
 * Works out whether a range of a replay fits the sharing limits and writes the answer as JSON.
 * run_fit_task goes from the cheap checks to the costly one, so FFmpeg probes a file only once the
 * range, the snapshot and the first segment's file are known to be there. Each refusal carries an
 * HTTP status and a sentence for the user.
 */
#include "share/fit.h"

#include <cmath>

#include "export/body.h"
#include "export/request.h"
#include "json/writer.h"

namespace tickreel::share {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothing = "Nothing to share in that range";

void write_fps(json::TextWriter& w, const std::optional<std::uint32_t>& fps) {
    w.key("fps");
    if (fps) {
        w.u64(*fps);
    } else {
        w.null();
    }
}

}  // namespace

std::expected<export_::ShareFitAnswer, Refusal> run_fit_task(const FitParts& parts, const FitQuery& query) {
    // NaN compares false with everything, so `end <= start` alone would let it through.
    if (!std::isfinite(query.start) || !std::isfinite(query.end) || query.end <= query.start) {
        return std::unexpected(Refusal{400, std::string(kNothing)});
    }
    const auto snapshot = parts.find_snapshot(query.snapshot);
    if (!snapshot) return std::unexpected(Refusal{410, "This replay is out of date; reload it and try again"});
    const auto picked = export_::pick_segments_for_range(*snapshot, query.start, query.end);
    if (!picked) return std::unexpected(Refusal{400, std::string(kNothing)});
    const fs::path first = snapshot->segments[picked->indices.front()].path();
    if (!parts.ffmpeg) return std::unexpected(Refusal{503, "FFmpeg not found"});
    std::error_code ec;
    if (!fs::is_regular_file(first, ec)) {
        return std::unexpected(Refusal{410, "Part of this footage was deleted; reload the replay and try again"});
    }
    // Only the first picked segment is probed; its streams stand for the whole range.
    const auto probe = export_::probe_streams(*parts.ffmpeg, first);
    if (!probe) return std::unexpected(Refusal{422, "FFmpeg can't read this footage"});
    // Without a limits function the defaults of ShareLimits apply.
    const auto limits = parts.limits ? parts.limits() : export_::ShareLimits{};
    // The length is that of the picked range, not of the query, as the two may differ.
    return export_::compute_share_fit(*probe, picked->end - picked->start, limits);
}

// "fit" is null when the range doesn't fit, and "fps" inside it is null when no frame rate was
// set; "maxSecs" is written either way.
std::string fit_answer_text(const export_::ShareFitAnswer& answer) {
    json::TextWriter w;
    w.begin_object();
    w.key("width");
    w.u64(answer.width);
    w.key("height");
    w.u64(answer.height);
    w.key("secs");
    w.f64(answer.duration);
    w.key("fit");
    if (answer.fit.fits) {
        w.begin_object();
        w.key("width");
        w.u64(answer.fit.width);
        w.key("height");
        w.u64(answer.fit.height);
        w.key("videoKbps");
        w.u64(answer.fit.kbps);
        w.key("scaled");
        w.boolean(answer.fit.scaled);
        write_fps(w, answer.fit.frame_rate);
        w.end_object();
    } else {
        w.null();
    }
    w.key("maxSecs");
    w.f64(answer.longest_secs);
    w.end_object();
    return w.take();
}

}  // namespace tickreel::share
