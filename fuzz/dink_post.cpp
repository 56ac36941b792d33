// A post to Dink's webhook, from its body to the events it makes: the notification taken out of a multipart
// or plain body, read as JSON, turned into a game event, held back when it repeats one, and recorded through
// the game events' door (journal, encounter marks) to the auto-save rules (highlights, saved replays) and a
// stand-in for the kill history, over a fresh state.
// An input is the Content-Type header, then the body, cut apart by fuzz::kCut; a body may hold several
// notifications, each after another cut, posted in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "clips/clips.h"
#include "fuzz_input.h"
#include "intake/dink.h"
#include "intake/dink_webhook.h"
#include "kept/kept.h"
#include "kept/kept_jobs.h"
#include "kept/kept_library.h"
#include "server/multipart.h"
#include "state/app_state.h"
#include "state/core/log.h"
#include "state/storage/event_journal.h"
#include "state/storage/game_events.h"
#include "state/storage/marks.h"

namespace {

using namespace tickreel;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::size_t kMostPosts = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool logging = state::open_log("/dev/null").has_value();
    (void)logging;
    const auto parts = fuzz::cut(fuzz::as_text(data, size), kMostPosts + 1);
    const auto dir = fuzz::fresh_folder("dink");
    ManualClock clock{kNow, 1'000'000};
    const storage::EventRecords records{std::make_shared<storage::EventJournal>(),
                                        std::make_shared<storage::HeardFrom>(),
                                        std::make_shared<storage::Encounters>()};
    kept::RuleParts rules{.clock = clock};
    auto app = std::make_shared<state::AppState>(dir, state::Config::defaults(), dir / "recordings", dir / "clips");
    rules.state = app;
    rules.encounters = records.encounters;
    rules.clips = std::make_shared<clips::PendingClips>(dir);
    rules.pending = std::make_shared<kept::PendingSaves>(dir);
    rules.library = std::make_shared<kept::LibraryCell>();
    rules.clock = &clock;
    const auto kill_history = [](const nlohmann::json& event, std::int64_t) {
        if (!event.is_object()) std::abort();
    };
    const storage::GameEvents door(records, {kept::auto_keep_listener(rules), kill_history}, clock);
    dink::RecentDinkKeys recent;

    const std::string_view content_type = server::content_type_text(parts[0]);
    (void)server::header_param(parts[0], "boundary");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (i > 1 && parts[i].empty()) break;
        const auto payload = server::extract_payload_json(content_type, parts[i]);
        // The notification's text lies inside the body it came in.
        if (payload && !payload->empty() &&
            (payload->data() < parts[i].data() || payload->data() + payload->size() > parts[i].data() + parts[i].size()))
            std::abort();
        const auto answer = dink::webhook(door, recent, payload, clock.wall_ms());
        if (answer.status != 204 && (answer.status != 400 || answer.body.empty())) std::abort();
        clock.advance(600);
    }
    if (recent.entries.size() > dink::RecentDinkKeys::kCapacity) std::abort();
    return 0;
}
