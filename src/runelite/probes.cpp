#include "runelite/probes.h"

#include <algorithm>

#include "base/fsutil.h"
#include "base/text.h"
#include "platform/xdg.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_runelite_client(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::string program = lower_ascii(fs::path(args[0]).filename().string());
    if (program == "runelite" || program == "runelite.appimage") return true;
    if (program != "java") return false;
    return std::any_of(args.begin() + 1, args.end(), [](const std::string& a) {
        auto l = lower_ascii(a);
        return l.find("runelite") != std::string::npos && l.find("launcher") == std::string::npos;
    });
}

}  // namespace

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
    settings.folder = folder;
    auto text = fsutil::read_file(folder / "settings.json", 4 << 20);
    if (!text) return settings;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return settings;
    settings.jvmArguments = json_string_list(doc, "jvmArguments");
    settings.clientArguments = json_string_list(doc, "clientArguments");
    if (auto safe = doc.find("safemode"); safe != doc.end() && safe->is_boolean())
        settings.safeMode = safe->get<bool>();
    if (auto mode = doc.find("launchMode"); mode != doc.end() && mode->is_string())
        settings.reflect = lower_ascii(mode->get<std::string>()) == "reflect";
    return settings;
}

LauncherSettings read_launcher() {
    auto home = platform::home_folder();
    if (!home) return {};
    return read_launcher_in(*home / ".runelite" / "launcher");
}

std::optional<std::vector<std::string>> running_client_args(const fs::path& proc_root) {
    for (auto& process : platform::process_command_lines(proc_root)) {
        if (is_runelite_client(process.args))
            return std::vector<std::string>(process.args.begin() + 1, process.args.end());
    }
    return std::nullopt;
}

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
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
        } else if (c == '"') {
            quoted = !quoted;
            pending = true;
            ++i;
        } else if (!quoted && is_blank(c)) {
            if (pending) out.push_back(std::exchange(current, {}));
            pending = false;
            ++i;
        } else {
            current += c;
            pending = true;
            ++i;
        }
    }
    if (pending) out.push_back(std::move(current));
    return out;
}

std::optional<std::string> user_home_option(const std::vector<std::string>& arguments) {
    constexpr std::string_view kOption = "-Duser.home=";
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        auto at = it->find(kOption);
        if (at == std::string::npos) continue;
        auto value = std::string(text::trim_double_quotes(std::string_view(*it).substr(at + kOption.size())));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> env_text(platform::EnvVar variable) {
    auto value = platform::env_value(variable);
    if (!value || !text::valid_utf8(*value)) return std::nullopt;
    if (std::all_of(value->begin(), value->end(), is_blank)) return std::nullopt;
    return value;
}

}  // namespace tickreel::runelite
