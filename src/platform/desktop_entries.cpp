/*
 * Writes small desktop entry files, reads them back, and uses xdg-mime to ask for or set the
 * default link handler. Nothing is cached: the files and the desktop's settings are the only
 * state. The login entry gets its Exec from desktop_exec, while the link functions take theirs
 * from the caller and compare it as raw text.
 */
#include "platform/desktop_entries.h"

#include <fstream>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/text.h"
#include "platform/spawn.h"
#include "platform/xdg.h"

namespace tickreel::platform {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLinkType = "x-scheme-handler/tickreel";
// One of these anywhere in the path gets the whole path quoted. "%" isn't listed because quotes
// don't disarm field codes; it is doubled instead.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::string double_percents(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The argument in double quotes with its quote-level escapes, then the string-level escape of every
// backslash that gives the key file its own layer of escaping.
std::string quoted_argument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // Example: a$b becomes "a\$b" in the first pass and "a\\$b" here; one backslash in the path
    // ends up as four.
    for (char c : quoted) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

std::string trimmed(std::string_view line) { return std::string(text::trim(line)); }

Result<RunOutput> run_xdg_mime(std::vector<std::string> args) {
    SpawnOptions options;
    options.argv = {"xdg-mime"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto ran = run(std::move(options), {.time_limit = 10s});
    if (!ran) return fail(ran.error());
    // Callers see output only from a successful run; a bad exit becomes a failure with the trimmed
    // error output.
    if (!ran->status.success())
        return fail(fmt::format("xdg-mime ended with {}: {}", ran->status.text(), trimmed(ran->err)));
    return ran;
}

}  // namespace

std::optional<std::string> desktop_exec(const fs::path& program, std::string_view rest) {
    const std::string path = program.string();
    if (text::has_control_char(path)) return std::nullopt;
    const bool reserved = path.find_first_of(kReserved) != std::string::npos;
    const std::string shown = reserved ? quoted_argument(path) : path;
    // Only the path is doubled: /opt/50% becomes /opt/50%%, while a field code such as %u in
    // `rest` keeps its meaning.
    return fmt::format("{} {}", double_percents(shown), rest);
}

std::optional<std::string> desktop_entry_value(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    bool in_group = false;
    // With the "=" in the prefix, looking for Name skips Name[de]=. The value comes back raw, its
    // escapes not undone.
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        if (line.starts_with("[")) {
            in_group = line == "[Desktop Entry]";
        } else if (in_group && line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::optional<fs::path> autostart_entry_path() {
    auto config = config_home();
    if (!config) return std::nullopt;
    return *config / "autostart" / "tickreel.desktop";
}

StartAtLogin::StartAtLogin(fs::path entry, fs::path program) : entry_(std::move(entry)), program_(std::move(program)) {}

Result<bool> StartAtLogin::is_enabled() const {
    std::error_code ec;
    const bool present = fs::is_regular_file(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error::from_errno(ec.value()));
    if (!present) return false;
    // A missing Hidden key is an empty optional, which differs from "true", so the entry counts as
    // on.
    return desktop_entry_value(entry_, "Hidden") != "true";
}

Status StartAtLogin::set_enabled(bool on) const {
    std::error_code ec;
    if (!on) {
        // Removing an entry that isn't there is no error, so switching off twice succeeds.
        fs::remove(entry_, ec);
        if (ec) return fail(Error::from_errno(ec.value(), entry_.string()));
        return {};
    }
    const auto exec = desktop_exec(program_, "--minimized");
    if (!exec) return fail("The program's path holds a control character");
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return fail(Error::from_errno(ec.value(), entry_.parent_path().string()));
    return fsutil::write_atomic(entry_, fmt::format("[Desktop Entry]\nType=Application\nName=Tickreel\nExec={}\n"
                                                    "X-GNOME-Autostart-enabled=true\n",
                                                    *exec));
}

std::optional<fs::path> link_handler_path() {
    auto data = data_home();
    if (!data) return std::nullopt;
    return *data / "applications" / "tickreel-link.desktop";
}

Result<bool> link_handler_registered(const fs::path& handler, std::string_view exec) {
    auto query = run_xdg_mime({"query", "default", std::string(kLinkType)});
    if (!query) return fail(query.error());
    // xdg-mime prints a file name and a line break, hence the trim and no full path. No default
    // prints nothing, giving false.
    if (trimmed(query->out) != handler.filename().string()) return false;
    // An entry of the right name may still start a program elsewhere; a missing file or key
    // compares unequal too.
    return desktop_entry_value(handler, "Exec") == exec;
}

Status register_link_handler(const fs::path& handler, std::string_view exec) {
    std::error_code ec;
    fs::create_directories(handler.parent_path(), ec);
    if (ec) return fail(Error::from_errno(ec.value(), handler.parent_path().string()));
    const auto text = fmt::format(
        "[Desktop Entry]\nType=Application\nName=Tickreel\nExec={}\nMimeType={};\nNoDisplay=true\n", exec, kLinkType);
    // Written first, so the name given to xdg-mime refers to an existing file. If xdg-mime then
    // fails, the file stays.
    if (auto written = fsutil::write_atomic(handler, text); !written) return written;
    auto set = run_xdg_mime({"default", handler.filename().string(), std::string(kLinkType)});
    if (!set) return fail(set.error());
    return {};
}

}  // namespace tickreel::platform
