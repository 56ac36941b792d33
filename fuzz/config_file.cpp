// config.json after a hand edit: read, repaired and rewritten at start; then a change from the viewer
// checked and merged, saved key by key into the file as it stands, and read again. An input is the file,
// then the viewer's change, cut apart by fuzz::kCut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fsutil.h"
#include "fuzz_input.h"
#include "json/reader.h"
#include "state/settings/config.h"
#include "state/settings/config_file.h"
#include "state/core/helpers.h"
#include "state/settings/settings_exchange.h"

namespace {

using namespace tickreel;

std::string file_text(const std::filesystem::path& path) {
    auto text = fsutil::read_file(path);
    return text ? std::move(*text) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::cut(fuzz::as_text(data, size), 2);
    const auto folder = fuzz::fresh_folder("config");
    const auto path = folder / "config.json";
    fuzz::write_file(path, parts[0]);
    const auto quiet = [](std::string_view) {};

    // Read as the start reads it: UTF-8 or UTF-16, with or without a byte-order mark.
    const auto decoded = state::decode_text(parts[0]);
    const bool readable = decoded && state::Config::parse(*decoded).has_value();
    const auto first = state::load_config(folder, quiet);
    // A file the program can't read is left as the user wrote it.
    if (!readable && file_text(path) != parts[0]) std::abort();
    // What the start rewrote reads back as the same settings.
    if (readable && state::load_config(folder, quiet) != first) std::abort();

    (void)state::viewer_settings(first);
    auto change = json::parse(parts[1]);
    if (!change) return 0;
    auto changed = state::apply_settings_json(first, *change);
    if (!changed) {
        if (changed.error().message.empty()) std::abort();
        return 0;
    }
    const std::string before = file_text(path);
    if (!state::save_settings(path, *changed, state::config_keys())) {
        // A save that fails leaves the file as it was.
        if (file_text(path) != before) std::abort();
        return 0;
    }
    // A save never writes a file the next start refuses.
    if (!state::Config::parse(file_text(path))) std::abort();
    return 0;
}
