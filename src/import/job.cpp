/*
 * Gives an import job its outward form: the JSON of its record, the words for its states and
 * steps, and the sentences for a failed request or a clip that is too big. The state tests here
 * also steer the slot, deciding whether a new link is refused and whether a job can still be
 * cancelled. Words and tests both lean on the numeric order of the enums, so a change to those
 * must be matched here.
 */
#include "import/job.h"

#include <cmath>

#include <fmt/format.h>

#include "json/writer.h"
#include "net/httpclient.h"

namespace tickreel::import {

namespace {

constexpr std::uint64_t mib = 1'048'576;

using namespace json_text;

void write_opt_secs(json::TextWriter& w, std::string_view key, std::optional<double> secs) {
    if (!secs) return write_null(w, key);
    write_whole_or_f64(w, key, *secs);
}

// Null until the look-up has succeeded and filled it in.
void write_about(json::TextWriter& w, const std::optional<ImportAbout>& about) {
    if (!about) return write_null(w, "about");
    w.key("about");
    w.begin_object();
    write_str(w, "title", about->title);
    write_str(w, "detail", about->detail);
    write_str(w, "kind", about->kind);
    write_opt_string(w, "icon", about->icon);
    write_opt_string(w, "bossKey", about->boss_key);
    write_opt_i64(w, "kc", about->kc);
    write_opt_secs(w, "fightSecs", about->fight_secs);
    write_whole_or_f64(w, "durationSecs", about->duration_secs);
    w.end_object();
}

void write_makes_room(json::TextWriter& w, const std::optional<MakesRoom>& room) {
    if (!room) return write_null(w, "makesRoom");
    w.key("makesRoom");
    w.begin_object();
    write_u64(w, "own", room->own);
    write_u64(w, "ownBytes", room->own_bytes);
    write_u64(w, "friends", room->friends);
    write_f64(w, "limitGb", room->limit_gb);
    w.end_object();
}

}  // namespace

// The enum's value is the index, so the words must stand in its order. A state added without a
// word would read past the array or shift the later words.
std::string_view state_word(ImportState state) {
    static constexpr std::string_view words[] = {"checking", "asking", "downloading", "preparing",
                                                 "done",     "failed", "cancelled"};
    return words[static_cast<std::size_t>(state)];
}

std::string_view step_word(ImportStep step) {
    static constexpr std::string_view words[] = {"checking", "cutting", "saving"};
    return words[static_cast<std::size_t>(step)];
}

// Asking is left out because no transfer is under way then, which lets start_import replace such a
// job.
bool is_running(ImportState state) {
    return state == ImportState::checking || state == ImportState::downloading || state == ImportState::preparing;
}

// Relies on done, failed and cancelled being the last states; one added behind them would count as
// finished too.
bool is_finished(ImportState state) { return state >= ImportState::done; }

// Every key is written each time, with null for an absent value. `received` is the record's own
// number, so the caller must first copy the live count into it, as snapshot_job does.
std::string ImportJob::write_json() const {
    json::TextWriter w;
    w.begin_object();
    write_u64(w, "job", job);
    write_str(w, "state", state_word(state));
    write_str(w, "id", id);
    write_str(w, "url", url);
    write_about(w, about);
    if (bytes) {
        write_u64(w, "bytes", *bytes);
    } else {
        write_null(w, "bytes");
    }
    write_u64(w, "received", received);
    write_opt_str(w, "step", step ? std::optional(step_word(*step)) : std::nullopt);
    write_opt_string(w, "error", error);
    write_opt_string(w, "keptId", kept_id);
    write_opt_string(w, "refused", refused);
    write_makes_room(w, makes_room);
    w.end_object();
    return w.take();
}

std::string describe_unreachable(const Error& error) {
    return fmt::format("Couldn't reach the share site ({}). Check the internet connection and try again.",
                       error_text(error));
}

std::string describe_http_status(long status) {
    if (status == 429) return "The share site has had too many requests from here; try again in a few minutes.";
    if (status == 502 || status == 503 || status == 504)
        return "The share site isn't available right now. Please try again later.";
    // A code without a known reason still gives a full sentence, with "<unknown status code>" in
    // its place.
    auto reason = httpclient::standard_reason(status);
    return fmt::format("The share site answered {} {}. Please try again later.", status,
                       reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// 1,048,576 bytes give 1 and one byte more gives 2; 0 stays 0. Adding the remainder's 1 after
// dividing can't overflow, unlike adding to `bytes` first.
std::uint64_t mib_rounded_up(std::uint64_t bytes) { return bytes / mib + (bytes % mib != 0 ? 1 : 0); }

// Rounding up keeps a narrow excess visible: one byte over a limit of 100 MB reads as 101 MB.
std::string describe_too_big(std::uint64_t bytes, std::uint64_t max_bytes) {
    return fmt::format("This clip is too big to import ({} MB; at most {} MB).", mib_rounded_up(bytes),
                       mib_rounded_up(max_bytes));
}

}  // namespace tickreel::import
