/*
 * Sends one JSON post and gathers its answer in memory, and owns the threads such posts run on.
 * The head and the body arrive through two callbacks, and which of them got through decides the
 * result. A post can be abandoned through the `cancel` flag, for which SendThreads offers its own
 * `quitting` flag.
 */
#include "diagnostics/site_post.h"

#include <fmt/format.h>

#include "share/install_id.h"
#include "state/core/log.h"

namespace tickreel::diagnostics {

namespace {

constexpr std::uint64_t kAnswerCap = 1u << 20;

}  // namespace

Result<SiteAnswer> post_json_to_site(state::AppState& state, const std::string& url, std::string body,
                                     std::chrono::seconds whole_limit, const std::atomic<bool>* cancel) {
    auto request = httpclient::with_install_id(httpclient::post(url, std::move(body), "application/json"),
                                               share::get_or_make_install_id(state));
    httpclient::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    // A silent connection may last as long as the whole request, so a slow answer isn't cut off
    // before the total limit.
    options.read_timeout = whole_limit;
    options.total_timeout = whole_limit;
    options.follow_redirects = false;
    options.ca_file = httpclient::site_ca_file();
    options.cancel = cancel;
    std::optional<httpclient::Head> head;
    std::string answer;
    auto sent = httpclient::send(
        request, options,
        [&](const httpclient::Head& h) -> Status {
            head = h;
            return {};
        },
        [&](std::string_view chunk) -> Status {
            // The size is tested before appending, so `answer` stays within 1'048'576 bytes.
            // Refusing a chunk fails the send, which then counts as a body that broke off.
            if (answer.size() + chunk.size() > kAnswerCap) return fail("the answer is too long");
            answer.append(chunk);
            return {};
        });
    if (!head) return fail(sent.error());
    // The part of the body that did arrive is dropped, so a caller can't take half a JSON text for
    // a whole one.
    if (!sent) return SiteAnswer{std::move(*head), {}, false};
    return SiteAnswer{std::move(*head), std::move(answer), true};
}

SendThreads::~SendThreads() {
    // The flag has to be set before the join: the jobs of run_on_send_thread ignore their stop
    // token, so a transfer learns of the quitting only from this flag.
    quitting_.store(true);
    threads_.stop_all();
}

Status SendThreads::start(std::string name, NamedThread::Body body) {
    auto started = threads_.start(name, std::move(body));
    if (!started)
        state::write_log_line(fmt::format("Couldn't start the thread {}: {}", name, error_text(started.error())));
    return started;
}

}  // namespace tickreel::diagnostics
