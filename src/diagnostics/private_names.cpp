/*
 * Works out which names redaction must hide. System facts give the user's names, the home folder
 * and the machine's name; character names come as guesses from window titles, other text and
 * folder listings, and clean_names sifts them before they enter the record. The finders may
 * therefore return repeats and wrong words, since that last step drops the repeats and the known
 * false ones. A source that is absent or can't be read adds nothing.
 */
#include "diagnostics/private_names.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "diagnostics/name_match.h"
#include "platform/environment.h"
#include "platform/system_facts.h"

namespace tickreel::diagnostics {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameChars = 12;
// Compared with names already in lowercase, so an entry must be lowercase to work. "boss kills"
// stops "screenshots/Boss Kills" from giving a character.
constexpr std::array<std::string_view, 12> kExcludedWords{"character", "user",     "profile",     "pc",
                                                          "redacted",  "runelite", "screenshots", "combat_log",
                                                          "loots",     "logs",     "boss kills",  "deaths"};
constexpr std::array<std::string_view, 5> kFolderWords{"screenshots", "combat_log", "combat-logger", "loots",
                                                       "loot-logger"};
// A key runs up to where the value begins, opening quote included; the JSON forms with and without
// a space are separate because matching ignores case but not spaces.
constexpr std::array<std::string_view, 7> kValueKeys{
    "Rivira Voveze file ", "dink:kc:",          "dink:death:",       "\"player\":\"",
    "\"player\": \"",      "\"playerName\":\"", "\"playerName\": \""};
constexpr std::size_t kTitleLook = 20;

bool ends_name(char32_t c) {
    switch (c) {
        case '\n':
        case '\r':
        case '"':
        case '\'':
        case '(':
        case ')':
        case ',':
        case '/':
        case ':':
        case '\\':
        case ']':
        case '|':
            return true;
        default:
            return false;
    }
}

bool name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_';
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& text) {
    // Text that isn't valid UTF-8 counts as absent, like blank text.
    if (!text || !text::valid_utf8(*text)) return std::nullopt;
    auto t = text::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<std::string> folder_word_names(std::string_view text) {
    std::vector<std::string> names;
    for (auto word : kFolderWords) {
        for (const Span& found : find_all(text, word)) {
            const auto before = char_before(text, found.start);
            // The tail of a longer word doesn't count, and the underscore is tested apart because
            // is_alphanumeric leaves it out. So "my_loots/Bob" gives nothing and "/loots/Bob"
            // gives "Bob".
            if (is_alphanumeric(before) || before == U'_') continue;
            std::size_t at = found.end;
            while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
            // Without a slash after it the word is no folder; a run of slashes is allowed, as in
            // paths with doubled backslashes.
            if (at == found.end) continue;
            if (auto name = name_after(text, at)) names.push_back(*name);
        }
    }
    return names;
}

std::vector<std::string> title_names(std::string_view text) {
    std::vector<std::string> names;
    for (const Span& found : find_all(text, "RuneLite")) {
        std::size_t end = found.end;
        // Looks ahead by characters, not bytes, and stops at the line's end or a quote. In
        // "RuneLite - Bob" the dash is found at once and the name starts three bytes after it.
        for (std::size_t n = 0; n < kTitleLook && end < text.size() && text[end] != '\n' && text[end] != '"'; ++n)
            end = next_position(text, end);
        const auto dash = text.substr(found.end, end - found.end).find(" - ");
        if (dash == std::string_view::npos) continue;
        if (auto name = name_after(text, found.end + dash + 3)) names.push_back(*name);
    }
    return names;
}

// The host name's first label, unless it names no one: "localhost" or the system's own id.
std::optional<std::string> pc_name_of(const PrivateFacts& facts) {
    auto host = trimmed_nonempty(facts.host);
    if (!host) return std::nullopt;
    std::string label = host->substr(0, host->find('.'));
    // A label under three bytes is dropped as well, since redaction replaces this name wherever it
    // stands as a word.
    if (label.size() < 3 || text::ascii_lower(label) == "localhost" ||
        (!facts.os_id.empty() && text::ascii_lower(label) == text::ascii_lower(facts.os_id)))
        return std::nullopt;
    return label;
}

std::optional<std::string> last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

}  // namespace

PrivateFacts current_private_facts() {
    PrivateFacts facts;
    facts.user = platform::env_value(platform::EnvVar::user);
    // A blank variable counts as unset, so the password database is asked in both cases.
    if (!facts.user || text::trim(*facts.user).empty()) facts.user = platform::passwd_user_name();
    facts.home = platform::env_value(platform::EnvVar::home);
    facts.host = platform::host_name();
    facts.os_id = platform::read_os_release().id;
    return facts;
}

PrivateNames collect_private_names(const PrivateFacts& facts, std::vector<std::string> further) {
    PrivateNames names;
    if (auto user = trimmed_nonempty(facts.user)) names.user_names.push_back(*user);
    if (auto home = trimmed_nonempty(facts.home)) {
        if (auto last = trimmed_nonempty(last_component(*home))) names.user_names.push_back(*last);
        // Built from the untrimmed value, so it still matches the path as it appears in text. A
        // home of "/" strips down to nothing and, like other paths under four bytes, is left out.
        std::string dir = *facts.home;
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        if (dir.size() >= 4) names.profile_dir = dir;
    }
    names.pc_name = pc_name_of(facts);
    names.character_names = clean_names(further);
    return names;
}

PrivateNames collect_private_names(std::vector<std::string> further) {
    return collect_private_names(current_private_facts(), std::move(further));
}

// Takes everything up to the first ending character or the end of the text, trims it and accepts
// it whole or not at all: "Iron Bob/2024" gives "Iron Bob", while a longer phrase is refused
// rather than cut to twelve.
std::optional<std::string> name_after(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size()) {
        std::size_t next = end;
        if (ends_name(text::next_scalar(text, next))) break;
        end = next;
    }
    const std::string_view name = text::trim(text.substr(at, end - at));
    // Bytes and characters are the same for an accepted name, as name_character admits ASCII
    // alone.
    if (name.empty() || name.size() > kMaxNameChars || !std::all_of(name.begin(), name.end(), name_character))
        return std::nullopt;
    return std::string(name);
}

std::vector<std::string> values_after(std::string_view text, std::string_view key) {
    std::vector<std::string> names;
    for (const Span& found : find_all(text, key))
        if (auto name = name_after(text, found.end)) names.push_back(*name);
    return names;
}

std::vector<std::string> find_character_names(std::string_view text) {
    std::vector<std::string> names = folder_word_names(text);
    for (auto key : kValueKeys) append(names, values_after(text, key));
    append(names, title_names(text));
    return names;
}

// Keeps the first spelling of each name. Longest first matters to redaction: with "Bob" before
// "Iron Bob", the text "Iron Bob" would end up as "Iron <character>".
std::vector<std::string> clean_names(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    std::vector<std::string> kept_lower;
    for (const auto& name : names) {
        const std::string trimmed(text::trim(name));
        if (trimmed.empty()) continue;
        std::string lower = unicode_lower(trimmed);
        if (std::find(kExcludedWords.begin(), kExcludedWords.end(), lower) != kExcludedWords.end()) continue;
        if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
        kept.push_back(trimmed);
        kept_lower.push_back(std::move(lower));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return text::count_scalars(a) > text::count_scalars(b);
    });
    return kept;
}

std::vector<std::string> character_folder_names(const fs::path& runelite_dir) {
    std::vector<std::string> names;
    for (const fs::path sub : {fs::path("screenshots"), fs::path("loots"), fs::path("combat_log"),
                               fs::path("plugin-data") / "loot-logger", fs::path("plugin-data") / "combat-logger"}) {
        // One code per folder: a folder that doesn't exist, or an error midway, ends that listing
        // and the loop goes on to the next.
        std::error_code ec;
        for (fs::directory_iterator it(runelite_dir / sub, ec), end; !ec && it != end; it.increment(ec)) {
            // The checks on an entry have their own code, so a failure there doesn't end the
            // listing. is_directory follows links, so links are ruled out separately.
            std::error_code kind;
            if (it->is_directory(kind) && !it->is_symlink(kind))
                names.push_back(text::lossy_utf8(it->path().filename().string()));
        }
    }
    return names;
}

// Title names come first, then events, then folders; when a name occurs in different case,
// clean_names keeps the earliest spelling.
PrivateNames gather_private_names(const NameSources& sources) {
    std::vector<std::string> further;
    if (sources.window_title) append(further, find_character_names(*sources.window_title));
    further.insert(further.end(), sources.event_names.begin(), sources.event_names.end());
    if (sources.runelite_dir) append(further, character_folder_names(*sources.runelite_dir));
    return collect_private_names(std::move(further));
}

}  // namespace tickreel::diagnostics
