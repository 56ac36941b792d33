// The bodies and queries of the RuneLite and setup guide routes, read strictly (a key given twice is refused).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "runelite/plan.h"

namespace tickreel::runelite {

struct FixRequest {
    std::optional<std::int64_t> profile;
    std::optional<std::string> fingerprint;
    FixOptions options;
};

inline constexpr std::string_view kFixRequestRefused = "Expected the fix's options";
inline constexpr std::string_view kUndoRequestRefused = "Expected { \"profile\": <id> }";

Result<FixRequest> read_fix_request(std::string_view body);
// The undo's {"profile": id | null}; other keys are passed over.
Result<std::optional<std::int64_t>> read_profile_body(std::string_view body);
// The values given for "profile" in a query: none, or one decimal integer; else the reason.
std::expected<std::optional<std::int64_t>, std::string> read_profile_query(const std::vector<std::string>& values);

struct DoneRequest {
    std::optional<bool> autostart;           // none: not asked
    std::optional<std::string> closeAction;  // none: not asked; the text as sent
    bool startRecording = false;
};

inline constexpr std::string_view kDoneRequestRefused =
    "Expected { \"autostart\"?: true | false, \"closeAction\"?: \"ask\" | \"tray\" | \"quit\", "
    "\"startRecording\"?: true | false }";

Result<DoneRequest> read_done_request(std::string_view body);

}  // namespace tickreel::runelite
