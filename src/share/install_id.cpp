#include "share/install_id.h"

#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "net/httpclient.h"
#include "platform/random.h"
#include "state/config_file.h"
#include "state/log.h"

namespace tickreel::share {

std::string get_or_make_install_id(state::AppState& state) {
    std::unique_lock lock(state.settings_lock);
    if (state.settings.install_id && httpclient::valid_install_id(*state.settings.install_id)) {
        return *state.settings.install_id;
    }
    std::string id = platform::random_hex(16);
    state.settings.install_id = id;
    constexpr std::array<std::string_view, 1> keys{"installId"};
    if (auto saved = state::save_settings(state.data_dir / "config.json", state.settings, keys); !saved) {
        state::write_log_line(fmt::format("Couldn't save the install id: {}", error_text(saved.error())));
    }
    return id;
}

}  // namespace tickreel::share
