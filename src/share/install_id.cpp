/*
 * Returns the install id from the settings, first replacing one that is missing or malformed; the
 * check, the replacement and the copy handed to the caller all happen inside the single callback
 * given to store_settings.
 */
#include "share/install_id.h"

#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "net/httpclient.h"
#include "platform/random.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"

namespace tickreel::share {

std::string get_or_make_install_id(state::AppState& state) {
    std::string id;
    auto make_if_missing = [&](state::Config& c) {
        // The argument counts bytes, so 16 gives the 32 hexadecimal digits.
        if (!c.install_id || !httpclient::valid_install_id(*c.install_id)) c.install_id = platform::random_hex(16);
        id = *c.install_id;
    };
    constexpr std::array<std::string_view, 1> keys{"installId"};
    auto stored = state::store_settings(state, make_if_missing, keys, state::OnFailure::KeepNew);
    if (!stored) state::write_log_line(fmt::format("Couldn't save the install id: {}", error_text(stored.error())));
    return id;
}

}  // namespace tickreel::share
