/*
 * Gathers clues about how the client was started: the launcher's settings file, the arguments of
 * the running game process and options held in environment variables. The functions don't call for
 * a set order. Each treats absent or unusable input as none or as defaults, so a caller can move
 * on to another clue. split_command_line turns option text into arguments, a form user_home_option
 * can search just like those of a process.
 */
#include "runelite/probes.h"

#include "base/fsutil.h"
#include "base/text.h"
#include "platform/window.h"
#include "platform/x11.h"
#include "platform/xdg.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

namespace {

// The client runs as the JVM ("java", also inside the Flatpak) or as the launcher's own executable
// ("RuneLite", what the AppImage starts), which then runs the client in its own JVM.
bool is_client_image(const fs::path& exe) {
    auto name = text::ascii_lower(text::lossy_utf8(exe.filename().string()));
    return name == "java" || name == "runelite";
}

}  // namespace

// Items that aren't strings are skipped while the rest are kept; a missing key or a value that
// isn't an array gives an empty list.
std::vector<std::string> json_string_list(const nlohmann::json& document, std::string_view key) {
    std::vector<std::string> out;
    if (!document.is_object()) return out;
    auto it = document.find(std::string(key));
    if (it == document.end() || !it->is_array()) return out;
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

LauncherSettings read_launcher_in(const fs::path& folder) {
    LauncherSettings settings;
    // Set before the file is read, so the folder is reported even when settings.json is absent or
    // unreadable.
    settings.folder = folder;
    auto text = fsutil::read_file(folder / "settings.json", 4 << 20);
    if (!text) return settings;
    // The false argument makes bad JSON come back as a discarded value instead of an exception.
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return settings;
    settings.jvmArguments = json_string_list(doc, "jvmArguments");
    settings.clientArguments = json_string_list(doc, "clientArguments");
    // The type is checked before get, which would throw on a mismatch; a wrong type leaves the
    // default.
    if (auto safe = doc.find("safemode"); safe != doc.end() && safe->is_boolean())
        settings.safeMode = safe->get<bool>();
    if (auto mode = doc.find("launchMode"); mode != doc.end() && mode->is_string())
        settings.reflect = text::ascii_lower(mode->get<std::string>()) == "reflect";
    return settings;
}

LauncherSettings read_launcher() {
    auto home = platform::home_folder();
    if (!home) return {};
    return read_launcher_in(*home / ".runelite" / "launcher");
}

// Goes from the display to the game window, to its process id, to that process's arguments. A
// failure at any step gives none, so a returned list is never empty.
std::optional<std::vector<std::string>> running_client_args(std::string_view title, std::string_view wm_class,
                                                            const fs::path& proc_root) {
    auto display = platform::env_value(platform::EnvVar::display).value_or("");
    if (display.empty()) return std::nullopt;
    auto game = window::find_game_window(display, title, wm_class);
    if (!game) return std::nullopt;
    auto* connection = x11::thread_connection(display);
    auto pid = connection ? connection->window_pid(game->handle) : std::nullopt;
    if (!pid || *pid == 0) return std::nullopt;
    std::error_code ec;
    // A window's title and class can match in another program, so the process's executable must
    // also be the JVM or the launcher before its arguments are used.
    auto exe = fs::read_symlink(proc_root / std::to_string(*pid) / "exe", ec);
    if (ec || !is_client_image(exe)) return std::nullopt;
    auto args = platform::process_arguments(static_cast<pid_t>(*pid), proc_root);
    if (args.empty()) return std::nullopt;
    return args;
}

// Splits at white space outside double quotes. Backslashes are special only in front of a quote:
// two and a quote give one backslash and a quote that opens or closes, three give one backslash
// and a literal quote. Elsewhere they are kept as written.
std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    // `pending` records that an argument has begun even if it has no characters yet, so "" yields
    // an empty argument. An unclosed quote runs to the end of the text.
    bool quoted = false, pending = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < text.size() && text[i] == '\\') ++n, ++i;
            if (i < text.size() && text[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            pending = true;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            pending = true;
            ++i;
            continue;
        }
        std::uint32_t code_point = 0;
        // Decodes whole characters so that white space outside ASCII splits too and a multi-byte
        // character is never cut.
        std::size_t length = text::utf8_sequence(text, i, &code_point);
        if (length == 0) length = 1, code_point = 0xFFFD;  // a stray byte is kept as it is
        if (!quoted && text::is_white_space(static_cast<char32_t>(code_point))) {
            if (pending) out.push_back(std::exchange(current, {}));
            pending = false;
        } else {
            current.append(text.substr(i, length));
            pending = true;
        }
        i += length;
    }
    if (pending) out.push_back(std::move(current));
    return out;
}

std::optional<std::string> user_home_option(const std::vector<std::string>& arguments) {
    constexpr std::string_view kOption = "-Duser.home=";
    // Searches from the end, so the last of several options wins. If that one is empty the answer
    // is none, not an earlier value.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        auto at = it->find(kOption);
        if (at == std::string::npos) continue;
        auto value = std::string(text::trim_double_quotes(std::string_view(*it).substr(at + kOption.size())));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Gives none for blank text or invalid UTF-8; otherwise the value is returned untrimmed.
std::optional<std::string> env_text(platform::EnvVar variable) {
    auto value = platform::env_value(variable);
    if (!value || !text::valid_utf8(*value)) return std::nullopt;
    if (text::trim(*value).empty()) return std::nullopt;
    return value;
}

}  // namespace tickreel::runelite
