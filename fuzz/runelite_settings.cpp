// RuneLite's files as the set-up reads them: profiles2/profiles.json, a profile's settings file (Java
// properties), the tail of logs/client.log that names the last profile used and the launcher's
// settings.json; then what is made of the settings: the checks, the fix plan and its changes written back
// into the text, and the Dink import text. An input is profiles.json, the settings file, client.log,
// settings.json, then a key and a value to set, cut apart by fuzz::kCut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.h"
#include "fuzz_input.h"
#include "runelite/check.h"
#include "runelite/dink_import.h"
#include "runelite/plan.h"
#include "runelite/plugin_settings.h"
#include "runelite/probes.h"
#include "runelite/profiles.h"
#include "runelite/props.h"

namespace {

using namespace tickreel;
namespace props = runelite_props;

constexpr std::uint16_t kPort = 8337;

// A value set is read back as it was given, and the text stays readable.
void set_and_read_back(props::PropsFile& file, std::string_view key, const std::optional<std::string>& value) {
    props::set(file, key, value);
    auto again = props::parse(file.text);
    if (!again) std::abort();
    if (value && props::get(again->entries, key) != std::optional<std::string_view>(*value)) std::abort();
    if (!value && props::get(again->entries, key)) std::abort();
    file = std::move(*again);
}

void use_settings(props::PropsFile file, std::string_view key, std::string_view value) {
    const auto& settings = file.entries;
    (void)props::to_map(settings);
    (void)runelite::check_steps(settings, kPort);
    (void)runelite::summarize_webhooks(settings, "dinkplugin.killCountWebhook", kPort);
    (void)runelite::kill_count_interval(settings);
    (void)runelite::dink_import(&settings, kPort);
    const auto plan = runelite::make_plan(settings, {}, kPort, "seed");
    (void)plan.to_value();
    for (const auto& change : plan.changes) set_and_read_back(file, change.key, change.value);
    // Settings files are UTF-8 text: other bytes come back as U+FFFD, so only text is set and read back.
    if (!text::valid_utf8(key) || !text::valid_utf8(value)) return;
    for (const auto mode : {props::EscapeMode::key, props::EscapeMode::value}) {
        auto back = props::unescape(props::escape(value, mode));
        if (!back || *back != value) std::abort();
    }
    if (!key.empty()) {
        set_and_read_back(file, key, std::string(value));
        set_and_read_back(file, key, std::nullopt);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::cut(fuzz::as_text(data, size), 6);
    const auto folder = fuzz::fresh_folder("runelite");
    fuzz::write_file(folder / "logs" / "client.log", parts[2]);
    fuzz::write_file(folder / "launcher" / "settings.json", parts[3]);
    (void)runelite::last_used_profile(folder);
    (void)runelite::read_launcher_in(folder / "launcher");

    auto profiles = runelite::parse_profiles(parts[0]);
    if (profiles) {
        (void)runelite::profile_rows(*profiles);
        (void)runelite::choose_profile(*profiles, std::nullopt, std::nullopt, std::nullopt);
        if (!profiles->empty()) {
            if (auto file = runelite::settings_file(folder, profiles->front())) {
                // The settings file stays inside the profiles folder whatever the profile's name.
                if (file->parent_path() != folder / "profiles2") std::abort();
                fuzz::write_file(*file, parts[1]);
                (void)runelite::read_profile_settings(folder, profiles->front());
            }
        }
    }
    if (auto file = props::parse(parts[1])) use_settings(std::move(*file), parts[4], parts[5]);
    return 0;
}
