// Sending the feedback form to the maker's site: the form's checks, one send at a time on a thread of its
// own, and what the site's answer makes of the draft.
#pragma once

#include <atomic>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/named_thread.h"
#include "base/refusal.h"
#include "diagnostics/feedback_draft.h"
#include "diagnostics/report_sources.h"
#include "diagnostics/site_post.h"
#include "state/app_state.h"

namespace tickreel::feedback {

inline constexpr std::size_t kTextUnits = 5000;
inline constexpr std::size_t kNameUnits = 60;
inline constexpr std::size_t kPostLimit = 61'440;  // without the screenshot

// The form as sent once every check passed.
struct SendJob {
    FeedbackKind kind = FeedbackKind::Bug;
    std::string text;  // line breaks made LF
    std::string name;  // trimmed
    bool diagnostics = false;
    std::optional<Screenshot> screenshot;
};

// The form as the viewer posted it; `kind` and `screenshot` absent or null are none.
struct SendForm {
    std::optional<std::string> kind;
    std::string text;
    std::optional<std::string> name;
    bool diagnostics = false;
    std::optional<std::string> screenshot;
};

// Checks the form in order and makes the job; a token is looked up among the held screenshots.
std::expected<SendJob, Refusal> check_form(const SendForm& form, const Screenshots& shots);

struct SendFailure {
    std::string code;  // "offline", "refused", "not_yet", "limited", "off", "full" or "server"
    std::string message;
    std::optional<std::uint64_t> retry_after;
};

using SendResult = std::expected<std::string, SendFailure>;

// The post's body without its screenshot kept within 61,440 bytes by shortening the report alone, then the
// screenshot added; keys in byte order.
std::string feedback_body(const SendJob& job, const std::optional<std::string>& report);

// The site's answer: status, its Retry-After header when there was one, and its body.
SendResult judge_answer(long status, const std::optional<std::string>& retry_after, std::string_view body);

// Seconds of a Retry-After header in its delta-seconds form; none for a date or anything else.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header);

// The feedback subsystem: the held screenshots and the one send at a time.
class Feedback {
public:
    Feedback(std::shared_ptr<state::AppState> state, diagnostics::ReportSources sources,
             const Clock& clock);
    // Abandons a send under way and waits for it.
    ~Feedback();
    Feedback(const Feedback&) = delete;
    Feedback& operator=(const Feedback&) = delete;

    Screenshots& screenshots() { return shots_; }
    const Clock& clock() const { return clock_; }
    const std::filesystem::path& data_dir() const { return state_->data_dir; }

    // Claims the one send; false when a send is under way already.
    bool claim_sending();
    // Sends the job on a thread of its own that clears the claim when it ends; the future gives the outcome,
    // or a failure when the send itself broke down. Call only after claim_sending gave true.
    std::future<Result<SendResult>> start_send(SendJob job, std::string origin);

    // The send itself, on the calling thread: posts, then clears or saves the draft and logs one line.
    SendResult send_feedback(const SendJob& job, const std::string& origin);

private:
    SendResult post(const SendJob& job, const std::string& origin, const std::optional<std::string>& report);
    void settle(const SendJob& job, const SendResult& result);

    std::shared_ptr<state::AppState> state_;
    diagnostics::ReportSources sources_;
    const Clock& clock_;
    Screenshots shots_;
    std::atomic<bool> sending_{false};
    // Last: its threads end (their transfers abandoned) before what they use goes.
    diagnostics::SendThreads threads_;
};

}  // namespace tickreel::feedback
