/*
 * Works out which RuneLite profile is in play and reads that profile's settings. load_context
 * gathers the clues (a running client's command line, the launcher's and the environment's
 * arguments, the client log) together with the profile list, and choose_profile ranks them. A
 * failure on the way is stored as a sentence in place of the choice, which chosen_profile turns
 * into a refusal. read_profile_settings then parses the file named after the chosen profile.
 * find_running_client stands apart from this path: it looks through the processes first and the
 * windows after.
 */
#include "runelite/profiles.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/system_text.h"
#include "base/text.h"
#include "json/reader.h"
#include "platform/environment.h"
#include "platform/window.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

namespace {

// 2 MiB bounds the cost of a long log. A profile line further from the end than this isn't found,
// and the choice then falls to the active flag.
constexpr std::size_t kClientLogTail = 2u << 20;

// The form is checked by hand before the conversion, so the whole text must be one signed decimal
// number: "-7" reads, while "", "+" and "4 2" give none.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars accepts a leading minus but no plus, so just the plus is dropped.
    std::string plain(text.front() == '+' ? text.substr(1) : text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A number outside 64 bits, such as 9223372036854775808, comes back as an error code and gives
    // none.
    if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
    return value;
}

// The cut at `most` bytes from the end can fall inside a line or a character, so callers must bear
// a damaged beginning. A file that doesn't open gives an empty string.
std::string read_tail(const fs::path& file, std::size_t most) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    // tellg answers -1 on failure, which as an unsigned size would be enormous; it is raised to
    // zero first.
    auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    std::size_t from = size > most ? size - most : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string bytes(size - from, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The log may shrink between measuring and reading; keeping only the bytes that arrived leaves
    // no padding of NULs.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// Reads the name and id from the end of a log line: "Using profile: Main (12)" gives "Main" and
// 12. Text before the marker is ignored, but what follows it must end in a number in parentheses.
std::optional<LastUsed> profile_in_line(std::string_view line) {
    std::string_view marker = "Using profile: ";
    auto at = line.find(marker);
    if (at == std::string_view::npos) {
        marker = "Switching profile to: ";
        at = line.find(marker);
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    // Trims white space one whole character at a time: the inner loop steps back over UTF-8
    // continuation bytes to the character's first byte, because a white space character can take
    // several bytes.
    while (!rest.empty()) {
        std::size_t i = rest.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80) --i;
        std::size_t j = i;
        if (!text::is_white_space(text::next_scalar(rest, j))) break;
        rest = rest.substr(0, i);
    }
    if (!rest.ends_with(')')) return std::nullopt;
    rest.remove_suffix(1);
    // The last " (" is the one that opens the id, since a name may hold parentheses too: "Boss
    // (hard) (42)" gives "Boss (hard)" and 42.
    auto open = rest.rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    auto id = parse_i64(rest.substr(open + 2));
    if (!id) return std::nullopt;
    return LastUsed{std::string(rest.substr(0, open)), *id};
}

// The id and name are required. The flags and defaultForRsProfiles may be absent and then keep
// their defaults, but one of the wrong type, null included, fails the profile. Unknown keys are
// ignored.
Result<Profile> read_profile(const json::Value& value) {
    if (!value.is_object()) return fail("a profile isn't an object");
    Profile profile;
    auto id = value.find("id");
    auto name = value.find("name");
    if (id == value.end() || name == value.end()) return fail("a profile lacks its id or name");
    // An unsigned value above INT64_MAX would turn negative in the cast below, so it is refused; a
    // signed one fits as it is.
    if (id->is_number_integer() && (id->is_number_unsigned() ? id->get<std::uint64_t>() <= INT64_MAX : true)) {
        profile.id =
            id->is_number_unsigned() ? static_cast<std::int64_t>(id->get<std::uint64_t>()) : id->get<std::int64_t>();
    } else {
        return fail("a profile's id isn't a whole number");
    }
    if (!name->is_string()) return fail("a profile's name isn't text");
    profile.name = name->get<std::string>();
    for (auto [key, out] : {std::pair{"sync", &profile.sync}, std::pair{"active", &profile.active}}) {
        auto flag = value.find(key);
        if (flag == value.end()) continue;
        if (!flag->is_boolean()) return fail("a profile's flag isn't true or false");
        *out = flag->get<bool>();
    }
    if (auto list = value.find("defaultForRsProfiles"); list != value.end()) {
        if (!list->is_array()) return fail("defaultForRsProfiles isn't a list");
        for (const auto& item : *list) {
            if (!item.is_string()) return fail("defaultForRsProfiles holds something other than text");
            profile.defaultForRsProfiles.push_back(item.get<std::string>());
        }
    }
    return profile;
}

// The profiles of profiles.json, or what is wrong with the first one that doesn't read.
struct ProfileList {
    std::vector<Profile> profiles;
    // Once this is set, `profiles` stays empty: later items are read but not kept.
    std::optional<std::string> wrong;
};

// Reads the list one profile at a time: players' files hold up to many thousands of profiles, and the whole
// file as one value would take several times its size, which the heap then keeps.
Status read_profile_list(json::Reader& reader, ProfileList& list) {
    if (auto begun = reader.begin_array(); !begun) return begun;
    while (true) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto item = reader.read_value();
        if (!item) return std::unexpected(item.error());
        // After a bad profile the remaining items are still read, so the reader stays in step with
        // the document and a syntax error further on is still noticed.
        if (list.wrong) continue;
        auto profile = read_profile(*item);
        if (!profile) {
            list.wrong = profile.error().message;
            list.profiles = {};
            continue;
        }
        list.profiles.push_back(std::move(*profile));
    }
}

// Profiles whose names begin with "$" are left out of both the choice and profile_rows, though
// parse_profiles keeps them.
bool usable(const Profile& profile) { return !profile.name.starts_with('$'); }

std::string lower_ascii(std::string_view s) { return text::ascii_lower(s); }

// Good for searching only: an argument that holds spaces can't be told from several once joined.
std::string joined_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out.append(a).push_back(' ');
    return out;
}

}  // namespace

std::string_view choice_text(ProfileChoice choice) {
    switch (choice) {
        case ProfileChoice::Asked:
            return "you";
        case ProfileChoice::Option:
            return "option";
        case ProfileChoice::LastUsed:
            return "lastUsed";
        case ProfileChoice::Active:
            return "active";
        case ProfileChoice::First:
            return "first";
    }
    return "first";
}

// The last option wins: "--profile=A --profile B" gives B. A bare "--profile" at the very end
// clears whatever came before it.
std::optional<std::string> profile_option(const std::vector<std::string>& arguments) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].starts_with("--profile=")) {
            value = arguments[i].substr(10);
        } else if (arguments[i] == "--profile") {
            // The next argument is still walked: "--profile --profile=Pvm" ends with Pvm.
            value = i + 1 < arguments.size() ? std::optional<std::string>(arguments[i + 1]) : std::nullopt;
        }
    }
    // An empty name counts as no option, so choose_profile goes on to the last used profile
    // instead of failing to find "".
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Walks the log from its end, so the newest line that names a profile wins. A line with the marker
// but no readable id is passed over for an older one.
std::optional<LastUsed> last_used_profile(const fs::path& runelite_folder) {
    std::string log = text::lossy_utf8(read_tail(runelite_folder / "logs" / "client.log", kClientLogTail));
    std::string_view rest = log;
    while (!rest.empty()) {
        // The search includes the last character, so a final newline first yields an empty line.
        // Each round drops at least one newline or empties `rest`, which is what ends the loop.
        auto nl = rest.rfind('\n', rest.size() - 1);
        std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto found = profile_in_line(line)) return found;
    }
    return std::nullopt;
}

// Streams through the document and builds only the "profiles" array; other values are read and
// dropped. Broken syntax anywhere, even after the list, gives "not a JSON object", and a bad
// profile's own message is returned only once the whole document has been read.
std::expected<std::vector<Profile>, std::string> parse_profiles(std::string_view text) {
    const auto not_object = [] { return std::unexpected(std::string("not a JSON object")); };
    json::Reader reader(text);
    if (auto kind = reader.peek(); !kind || *kind != json::Kind::object || !reader.begin_object()) return not_object();
    std::optional<ProfileList> list;
    std::set<std::string, std::less<>> keys;
    while (true) {
        auto key = reader.next_key();
        if (!key) return not_object();
        if (!*key) break;
        // A repeated key refuses the document, so there can't be two "profiles" lists to choose
        // between.
        if (!keys.emplace(**key).second) return not_object();
        const bool named_profiles = **key == "profiles";
        auto kind = reader.peek();
        if (!kind) return not_object();
        // A "profiles" value that isn't an array is read past like any other, which leaves `list`
        // unset and ends in "no list of profiles".
        if (named_profiles && *kind == json::Kind::array) {
            if (!read_profile_list(reader, list.emplace())) return not_object();
        } else if (!reader.read_value()) {
            return not_object();
        }
    }
    if (!reader.finish()) return not_object();
    if (!list) return std::unexpected(std::string("no list of profiles"));
    if (list->wrong) return std::unexpected(*list->wrong);
    return std::move(list->profiles);
}

// The order of the tests is the ranking: asked id, option, last used, active flag, first in the
// file. An asked id that isn't there falls through without a word, and chosen_profile is what
// catches the mismatch.
std::variant<ChosenProfile, std::string> choose_profile(const std::vector<Profile>& profiles,
                                                        std::optional<std::int64_t> asked,
                                                        const std::optional<std::string>& option,
                                                        const std::optional<LastUsed>& last) {
    // These point into `profiles` and serve for this call only; each result holds a copy of its
    // profile.
    std::vector<const Profile*> candidates;
    for (const auto& p : profiles)
        if (usable(p)) candidates.push_back(&p);
    auto first_where = [&](auto&& test) -> const Profile* {
        auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Profile* p) { return test(*p); });
        return it == candidates.end() ? nullptr : *it;
    };
    if (asked)
        if (auto p = first_where([&](const Profile& c) { return c.id == *asked; }))
            return ChosenProfile{*p, ProfileChoice::Asked};
    // An option that matches nothing ends the search. Going on would name a different profile from
    // the one the arguments call for.
    if (option) {
        if (auto p = first_where([&](const Profile& c) { return c.name == *option; }))
            return ChosenProfile{*p, ProfileChoice::Option};
        return fmt::format("RuneLite starts with --profile {}, which has no settings yet: start RuneLite once",
                           *option);
    }
    // Both id and name must match, so a log line from before a rename doesn't count.
    if (last)
        if (auto p = first_where([&](const Profile& c) { return c.id == last->id && c.name == last->name; }))
            return ChosenProfile{*p, ProfileChoice::LastUsed};
    if (auto p = first_where([](const Profile& c) { return c.active; }))
        return ChosenProfile{*p, ProfileChoice::Active};
    if (!candidates.empty()) return ChosenProfile{*candidates.front(), ProfileChoice::First};
    return std::string("RuneLite has no profiles yet: start it once");
}

// When the profile list can't be had, this returns early with the reason in `chosen` and
// `profiles` empty, but the folder, launcher and arguments are already filled in.
RuneliteContext load_context(const state::AppState& state, const Machine& machine, std::optional<std::int64_t> asked) {
    RuneliteContext context;
    context.folder = find_folder(state, machine.proc_root);
    auto window = window_settings(state);
    context.clientArgs = running_client_args(window.title, window.wm_class, machine.proc_root);
    context.launcher = read_launcher();
    if (auto args = env_text(platform::EnvVar::runelite_args)) context.envArgs = split_command_line(*args);
    std::optional<std::string> option;
    // A running client's own arguments decide alone, even when they hold no --profile. The
    // launcher's and the environment's are used only when no client was found.
    if (context.clientArgs) {
        option = profile_option(*context.clientArgs);
    } else {
        auto args = context.launcher.clientArguments;
        // The environment's arguments go last, so their --profile beats the launcher's in
        // profile_option.
        args.insert(args.end(), context.envArgs.begin(), context.envArgs.end());
        option = profile_option(args);
    }
    const auto& folder = context.folder;
    auto bytes = fsutil::read_file(folder.dir / "profiles2" / "profiles.json", 16u << 20);
    if (!bytes) {
        context.chosen =
            folder.valid ? fmt::format("Can't read RuneLite's profiles2/profiles.json ({})", system_text(bytes.error()))
                         : fmt::format("No RuneLite settings in {}", folder.dir.string());
        return context;
    }
    auto profiles = parse_profiles(*bytes);
    if (!profiles) {
        context.chosen = folder.valid
                             ? std::string("RuneLite's profiles2/profiles.json isn't in a format the app knows")
                             : fmt::format("No RuneLite settings in {}", folder.dir.string());
        return context;
    }
    context.profiles = std::move(*profiles);
    auto last = last_used_profile(folder.dir);
    // Chosen first without `asked`, to keep the automatic reason when both agree: asking for
    // profile 7 while 7 is the active pick reports "active", not "you".
    auto automatic = choose_profile(context.profiles, std::nullopt, option, last);
    auto* picked = std::get_if<ChosenProfile>(&automatic);
    if (!asked || (picked && picked->profile.id == *asked)) {
        context.chosen = std::move(automatic);
    } else {
        // Also reached when the automatic choice ended in a sentence. The asked id ranks before
        // the option, so it can still succeed where an unmatched --profile failed.
        context.chosen = choose_profile(context.profiles, asked, option, last);
    }
    return context;
}

// Pass the same `asked` as to load_context. If that id has gone, the context holds some other
// profile, and the comparison here keeps its settings from being used in the asked one's place.
std::expected<ChosenProfile, Refusal> chosen_profile(const RuneliteContext& context,
                                                     std::optional<std::int64_t> asked) {
    if (auto* sentence = std::get_if<std::string>(&context.chosen)) return std::unexpected(Refusal{409, *sentence});
    const auto& chosen = std::get<ChosenProfile>(context.chosen);
    if (asked && chosen.profile.id != *asked)
        return std::unexpected(Refusal{409, "That RuneLite profile isn't there any more; check the settings again"});
    return chosen;
}

// Doesn't check the name; settings_file does that before it builds a path. Name "Main" with id 12
// gives "Main-12.properties".
std::string settings_file_name(const Profile& profile) {
    return fmt::format("{}-{}.properties", profile.name, profile.id);
}

bool profile_name_ok(std::string_view name) {
    // The length is spelled out because the set ends in a NUL, which a view made from the bare
    // literal would leave out.
    constexpr std::string_view kRefused("\\/:*?\"<>|\0", 10);
    // ".." is refused anywhere in the name, so "a..b" fails as well.
    return !name.empty() && name.find_first_of(kRefused) == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::optional<fs::path> settings_file(const fs::path& runelite_folder, const Profile& profile) {
    if (!profile_name_ok(profile.name)) return std::nullopt;
    return runelite_folder / "profiles2" / settings_file_name(profile);
}

// A name that can't be part of a path and a file that isn't there give the same sentence; an
// unreadable file and a broken line each have their own.
std::expected<runelite_props::PropsFile, std::string> read_profile_settings(const fs::path& runelite_folder,
                                                                            const Profile& profile) {
    auto missing = fmt::format("The profile \"{}\" has no settings file yet: start RuneLite once", profile.name);
    auto path = settings_file(runelite_folder, profile);
    if (!path) return std::unexpected(missing);
    auto bytes = fsutil::read_file(*path, kMostSettingsFileBytes);
    if (!bytes) {
        std::error_code ec;
        // Asked only after the read failed, to tell an absent file from an unreadable one. If
        // exists itself fails it answers false, which counts as absent.
        if (!fs::exists(*path, ec)) return std::unexpected(missing);
        return std::unexpected(fmt::format(fmt::runtime(kCantReadSettings), system_text(bytes.error())));
    }
    // Replacing invalid bytes can change the length, so the entries' offsets count in the
    // converted text, not in the file on disk.
    auto file = runelite_props::parse(text::lossy_utf8(*bytes));
    if (!file)
        return std::unexpected(fmt::format("RuneLite's settings file has a broken line ({})", file.error().message));
    return std::move(*file);
}

// The two RuneLite names are enough by themselves, in any letter case. "java" runs other programs
// too, so it needs "runelite" in its path or command line; a missing one doesn't match.
bool looks_like_runelite(std::string_view name, const std::optional<std::string>& image_path,
                         const std::optional<std::string>& command_line) {
    std::string lower = lower_ascii(name);
    if (lower == "runelite" || lower == "runelite.appimage") return true;
    if (lower != "java") return false;
    auto names_runelite = [](const std::optional<std::string>& s) {
        return s && lower_ascii(*s).find("runelite") != std::string::npos;
    };
    return names_runelite(image_path) || names_runelite(command_line);
}

std::optional<std::string> find_running_client(const Machine& machine) {
    for (const auto& image : platform::process_images(machine.proc_root)) {
        // Without an executable path, the process's short name stands in for the file name.
        std::string name = image.exe ? image.exe->filename().string() : image.comm;
        std::optional<std::string> path = image.exe ? std::optional<std::string>(image.exe->string()) : std::nullopt;
        if (looks_like_runelite(name, path, std::nullopt)) return name;
        // A command line can only settle the matter for java, so the arguments of other processes
        // aren't read.
        if (lower_ascii(name) != "java") continue;
        auto command_line = joined_arguments(platform::process_arguments(image.pid, machine.proc_root));
        if (looks_like_runelite(name, path, command_line)) return name;
    }
    // The window test comes last, so a recognised process is reported by name. It catches a client
    // whose process wasn't recognised, and needs a display.
    if (!machine.display.empty() && window::find_game_window(machine.display, "RuneLite", ""))
        return std::string("a RuneLite window");
    return std::nullopt;
}

nlohmann::json profile_rows(const std::vector<Profile>& profiles) {
    // Made an array explicitly: with no usable profile the result is [], where a default json
    // value would be null.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& p : profiles)
        if (usable(p)) rows.push_back({{"active", p.active}, {"id", p.id}, {"name", p.name}, {"sync", p.sync}});
    return rows;
}

}  // namespace tickreel::runelite
