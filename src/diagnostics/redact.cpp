/*
 * Hides private details in a text by passing it through a chain of stages, each working on the
 * result of the one before. A stage that collects spans swaps them for its placeholder in one go,
 * because positions are void once the text changes. Addresses go first while they are still whole,
 * then the known names, then what is recognised by its shape or surroundings. No state is kept
 * between calls, but the stages rely on the order set in redact.
 */
#include "diagnostics/redact.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text.h"
#include "diagnostics/name_match.h"

namespace tickreel::diagnostics {

namespace {

constexpr std::string_view kWebhook = "<webhook URL>";
constexpr std::string_view kRedacted = "<redacted>";
constexpr std::string_view kHome = "~";
constexpr std::string_view kUser = "<user>";
constexpr std::string_view kCharacter = "<character>";
constexpr std::string_view kPc = "<pc>";
constexpr std::string_view kAudioDevice = "<audio device>";
constexpr std::string_view kName = "<name>";
constexpr std::string_view kEmail = "<email>";
constexpr std::string_view kText = "<text>";
constexpr std::string_view kProfile = "<profile>";

// Searched for anywhere inside a lowercased key, so "sig" also catches "signature" and "key"
// catches "api_key"; entries must be lowercase.
constexpr std::array<std::string_view, 8> kSecretKeyWords{"token", "key",  "sig",    "secret",
                                                          "auth",  "code", "access", "password"};

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// ---------------------------------------------------------------- stage 1: web addresses

struct Address {
    // A view into the searched text, with its ASCII lowercase below; that mapping keeps every byte
    // in place, so positions in one fit the other.
    std::string_view text;
    std::string lower;
};

// Expects a lowercased address that contains "://". After the scheme, "u:p@host:8080/x" is cut to
// "u:p@host:8080", then to "host:8080", then to "host".
std::string_view host_of(std::string_view lower) {
    std::string_view rest = lower.substr(lower.find("://") + 3);
    rest = rest.substr(0, rest.find("://"));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed IPv6 host holds colons itself, so it is cut after "]" rather than at ":";
    // "[::1]:80" gives "[::1]".
    if (rest.starts_with('['))
        return rest.substr(0, rest.find(']') == std::string_view::npos ? rest.size() : rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

bool is_local(std::string_view host) {
    return host == "[::1]" || host == "127.0.0.1" || host == "localhost" ||
           (host.size() >= 10 && host.ends_with(".localhost"));
}

// Pieces split at "&", each one's key before its "=".
bool names_a_secret(std::string_view pieces) {
    while (true) {
        const auto amp = pieces.find('&');
        const std::string_view piece = pieces.substr(0, amp);
        // Only the key counts: "a=1&token=x" names a secret through its second piece, "page=token"
        // does not.
        const std::string_view key = piece.substr(0, piece.find('='));
        for (auto word : kSecretKeyWords)
            if (key.find(word) != std::string_view::npos) return true;
        if (amp == std::string_view::npos) return false;
        pieces.remove_prefix(amp + 1);
    }
}

// The user-info of an address ("user:password@") becomes "<redacted>@".
std::string without_user_info(std::string_view address) {
    const std::size_t authority = address.find("://") + 3;
    // The search for "@" stops at the path, query or fragment, so one in a path such as
    // "host/@sam" is not taken for user-info. Within these bounds the last "@" counts, as a
    // password may contain one.
    const std::size_t authority_end = std::min(address.find_first_of("/?#", authority), address.size());
    const auto at = address.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, authority)) + std::string(kRedacted) + "@" +
           std::string(address.substr(authority + at + 1));
}

// The order decides: a webhook address vanishes whole even on a local host, and any other local
// address is kept as it stands. The rest loses its user-info, then its query or fragment if a key
// there names a secret. An ending "?x=1&token=9#z" becomes "?<redacted>", the fragment going with
// the query.
std::string rewrite_address(const Address& a) {
    if (a.lower.find("webhook") != std::string::npos) return std::string(kWebhook);
    if (is_local(host_of(a.lower))) return std::string(a.text);
    std::string out = without_user_info(a.text);
    // Lowercased anew because replacing the user-info may have shifted the positions that a.lower
    // holds.
    const std::string lower = text::ascii_lower(out);
    if (const auto query = lower.find('?'); query != std::string::npos) {
        if (names_a_secret(std::string_view(lower).substr(query + 1)))
            return out.substr(0, query) + "?" + std::string(kRedacted);
    }
    // In "?x=1#access_token=9" the query check sees "x" as the key, so the fragment needs its own
    // look.
    if (const auto fragment = lower.find('#'); fragment != std::string::npos) {
        if (names_a_secret(std::string_view(lower).substr(fragment + 1)))
            return out.substr(0, fragment) + "#" + std::string(kRedacted);
    }
    return out;
}

// Runs to white space, a quote, an angle bracket or a backtick, then gives back closing
// punctuation, so the ")." that ends a sentence around the address stays in the text.
std::size_t address_end(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size()) {
        std::size_t next = end;
        const char32_t c = text::next_scalar(text, next);
        if (is_white_space(c) || one_of(c, U"\"'<>`")) break;
        end = next;
    }
    while (end > start && one_of(static_cast<unsigned char>(text[end - 1]), U".,;:)]")) --end;
    return end;
}

std::string web_addresses(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::string lower = text::ascii_lower(text);
    std::size_t at = 0;
    while (true) {
        const auto http = lower.find("http://", at);
        const auto https = lower.find("https://", at);
        const auto start = std::min(http, https);
        if (start == std::string::npos) break;
        out.append(text.substr(at, start - at));
        // Trimming stops at a slash, so at least the scheme remains: host_of can count on "://",
        // and the loop moves forward.
        const std::size_t end = address_end(text, start);
        out += rewrite_address({text.substr(start, end - start), lower.substr(start, end - start)});
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

// ---------------------------------------------------------------- stage 2: webhook paths

std::string webhook_paths(std::string_view text) {
    std::vector<Span> spans;
    // Catches webhook paths written without a scheme. From the marker it widens both ways to the
    // edge of the run, so "host/api/webhooks/1/abc" goes as a whole, host included.
    for (const Span& found : find_all(text, "/api/webhooks/")) {
        std::size_t start = found.start;
        while (start > 0) {
            const auto c = char_before(text, start);
            if (is_white_space(*c) || one_of(*c, U"\"'<>(")) break;
            start = previous_position(text, start);
        }
        std::size_t end = found.end;
        while (end < text.size()) {
            const auto c = char_at(text, end);
            if (is_white_space(*c) || one_of(*c, U"\"'<>)")) break;
            end = next_position(text, end);
        }
        spans.push_back({start, end});
    }
    return replace_spans(text, spans, kWebhook);
}

// ---------------------------------------------------------------- stages 3 to 7: known names

std::string home_folder(std::string text, const std::optional<std::string>& profile_dir) {
    if (!profile_dir) return text;
    // The folder is searched for as given, with backslashes doubled as in escaped strings, and
    // with forward slashes; without backslashes the three are the same.
    std::string doubled, forward;
    for (char c : *profile_dir) {
        doubled += c;
        if (c == '\\') doubled += c;
        forward += c == '\\' ? '/' : c;
    }
    for (const std::string& form : {*profile_dir, doubled, forward}) {
        std::vector<Span> spans;
        for (auto found = find_first(text, 0, form); found;) {
            const auto after = char_at(text, found->end);
            // Only the folder itself counts: with "/home/sam" as the home, "/home/sam/x" becomes
            // "~/x", but "/home/sam-old" is another folder and stays.
            const bool whole = !(after && (is_alphanumeric(*after) || one_of(*after, U"_-.")));
            if (whole) spans.push_back(*found);
            // After a rejected hit the search goes on one character later, not at its end, so an
            // occurrence overlapping it isn't missed.
            found = find_first(text, whole ? found->end : next_position(text, found->start), form);
        }
        text = replace_spans(text, spans, kHome);
    }
    return text;
}

bool shared_folder(std::string_view segment) {
    const std::string lower = unicode_lower(segment);
    return lower == "public" || lower == "default" || lower == "default user" || lower == "all users";
}

std::string folders_after_user_roots(std::string text) {
    for (std::string_view marker : {":\\Users\\", ":\\\\Users\\\\", ":/Users/", "/home/", "/media/"}) {
        for (auto found = find_first(text, 0, marker); found; found = find_first(text, found->end, marker)) {
            const std::size_t end = found->end;
            // A space doesn't end the segment, since a folder name may contain one; slashes,
            // quotes and line breaks do.
            const std::size_t segment_end = std::min(text.find_first_of("\\/\"'\r\n", end), text.size());
            const std::string_view segment = std::string_view(text).substr(end, segment_end - end);
            // The replacement starts at the marker's end, so the text before it is unchanged and
            // the loop can search on from there. The segment is a view into the text and must not
            // be used after this.
            if (!segment.empty() && segment != kUser && !shared_folder(segment))
                text.replace(end, segment_end - end, kUser);
        }
    }
    return text;
}

// Serves names too short to search for as words, so a hit must be a whole path segment. With "al",
// "/al/x" is hit, "al dente" and "/alpha" are not.
std::vector<Span> short_name_spans(std::string_view text, std::string_view name) {
    std::vector<Span> spans;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto before = char_before(text, at);
        const auto end = (before == U'/' || before == U'\\') ? match_at(text, at, name) : std::nullopt;
        const auto after = end ? char_at(text, *end) : std::nullopt;
        if (end && (!after || is_white_space(*after) || one_of(*after, U"\\/\"'),:;]"))) {
            spans.push_back({at, *end});
            at = *end;
        } else {
            at = next_position(text, at);
        }
    }
    return spans;
}

std::string user_names(std::string text, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const bool short_name = text::count_scalars(name) < 3;
        text = replace_spans(text, short_name ? short_name_spans(text, name) : find_words(text, name), kUser);
    }
    return text;
}

std::string character_names(std::string text, const std::vector<std::string>& known) {
    std::vector<std::string> names = known;
    // Names the text itself gives away join the known ones, so a character no source reported is
    // still hidden throughout once a path, key or title shows it.
    auto found = find_character_names(text);
    names.insert(names.end(), found.begin(), found.end());
    // clean_names runs again over the joined list to restore longest first. Separators are on, so
    // "Iron Bob" also hits "iron_bob".
    for (const auto& name : clean_names(names)) text = replace_spans(text, find_words(text, name, true), kCharacter);
    return text;
}

std::string pc_name(std::string text, const std::optional<std::string>& name) {
    if (!name) return text;
    return replace_spans(text, find_words(text, *name), kPc);
}

// ---------------------------------------------------------------- stage 8: sound device ids

bool hex_or_hyphen(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; }

bool is_endpoint_id(std::string_view text, std::size_t p) {
    // The length test makes the fixed indexes below valid. The 55 bytes are the five of "{0.0.", a
    // digit at 5, twelve fixed bytes from 6, thirty-six of id from 18 and the brace at 54.
    if (text.size() - p < 55) return false;
    if (!std::isdigit(static_cast<unsigned char>(text[p + 5]))) return false;
    if (text.substr(p + 6, 12) != ".00000000}.{") return false;
    const auto id = text.substr(p + 18, 36);
    return std::all_of(id.begin(), id.end(), hex_or_hyphen) && text[p + 54] == '}';
}

void sound_server_names(std::string_view text, std::vector<Span>& spans) {
    for (std::string_view prefix : {"alsa_", "bluez_"}) {
        for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
            const auto kind = text.substr(at + prefix.size());
            // The prefix alone isn't enough: "alsa_output.pci" is taken for a device, "alsa_seq"
            // is not.
            const bool device = kind.starts_with("input.") || kind.starts_with("output.") ||
                                kind.starts_with("sink.") || kind.starts_with("source.") || kind.starts_with("card.");
            if (!device) continue;
            std::size_t end = at;
            while (end < text.size() && !(is_white_space(*char_at(text, end)) || text[end] == '"' || text[end] == '\''))
                end = next_position(text, end);
            spans.push_back({at, end});
        }
    }
}

std::string audio_devices(std::string_view text) {
    std::vector<Span> spans;
    for (const Span& found : find_all(text, "{0.0."))
        if (is_endpoint_id(text, found.start)) spans.push_back({found.start, found.start + 55});
    sound_server_names(text, spans);
    // The spans come from three searches one after another, and replace_spans drops any that
    // starts before the last one ended, so they must be put in order first.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    return replace_spans(text, spans, kAudioDevice);
}

// ---------------------------------------------------------------- stage 9: quoted possessives

constexpr std::array<std::string_view, 12> kNotNames{"it", "that", "what", "there", "here", "let",
                                                     "he", "she",  "who",  "where", "how",  "one"};

bool word_character(char32_t c) { return is_alphanumeric(c) || c == '-' || c == '_'; }

// Looks only between the two bounds, the inside of one quoted string. For "Bob's boat" it walks
// back from the apostrophe to the start of the word and marks "Bob", which leaves "<name>'s boat".
void possessives_in(std::string_view text, std::size_t from, std::size_t to, std::vector<Span>& spans) {
    for (std::size_t at = from; at < to;) {
        std::size_t next = at;
        const char32_t c = text::next_scalar(text, next);
        if (c != U'\'' && c != U'\u2019') {
            at = next;
            continue;
        }
        const bool s_follows = next < to && (text[next] == 's' || text[next] == 'S');
        const bool ends_there = s_follows && (next + 1 >= to || !is_alphanumeric(char_at(text, next + 1)));
        if (ends_there) {
            std::size_t start = at;
            bool letter = false;
            while (start > from) {
                const auto before = char_before(text, start);
                if (!word_character(*before)) break;
                letter |= is_letter(*before);
                start = previous_position(text, start);
            }
            const std::string lower = unicode_lower(text.substr(start, at - start));
            // A letter is required so that "1990's" stays, and the list keeps contractions such as
            // "it's".
            if (start < at && letter && std::find(kNotNames.begin(), kNotNames.end(), lower) == kNotNames.end())
                spans.push_back({start, at});
        }
        at = next;
    }
}

std::string quoted_possessives(std::string_view text) {
    std::vector<Span> spans;
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
        // Quotes pair up within a line, and this starts empty for each one, so an unpaired quote
        // can't reach into the next line.
        std::optional<std::size_t> open;
        for (std::size_t i = line_start; i < line_end; ++i) {
            if (text[i] != '"') continue;
            if (!open) {
                open = i + 1;
            } else {
                possessives_in(text, *open, i, spans);
                open.reset();
            }
        }
        line_start = line_end + 1;
    }
    return replace_spans(text, spans, kName);
}

// ---------------------------------------------------------------- stage 10: e-mail addresses

bool local_part_character(char32_t c) { return is_alphanumeric(c) || one_of(c, U"._%+-"); }
bool domain_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string email_addresses(std::string_view text) {
    std::vector<Span> spans;
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        // The first stage may have left "<redacted>@host.net" in the text; ">" is no local-part
        // character, so nothing stands before the "@" and the address stays.
        std::size_t start = at;
        while (start > 0 && local_part_character(*char_before(text, start))) start = previous_position(text, start);
        std::size_t end = at + 1;
        while (end < text.size() && domain_character(text[end])) ++end;
        while (end > at + 1 && text[end - 1] == '.') --end;
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        if (start == at || domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.')
            continue;
        spans.push_back({start, end});
    }
    return replace_spans(text, spans, kEmail);
}

// ---------------------------------------------------------------- stage 11: lines not understood

constexpr std::string_view kNotUnderstood = "line not understood: ";
// Compared exactly, so "Player" and "player" need an entry each.
constexpr std::array<std::string_view, 14> kKnownWords{"attack",  "animation", "dies",      "Logged",   "in",
                                                       "player",  "is",        "Player",    "region",   "null",
                                                       "PRAYERS", "EQUIPMENT", "INVENTORY", "DESPAWNED"};

// Accepts capitals and digits in at least two parts joined by underscores, starting with a letter:
// "DEATH_MARK_2" passes, while "HELLO", "A__B" and "A_" do not.
bool is_identifier(std::string_view w) {
    if (w.empty() || !(w[0] >= 'A' && w[0] <= 'Z')) return false;
    std::size_t parts = 1;
    bool empty_part = false;
    std::size_t part_length = 0;
    for (char c : w) {
        if (c == '_') {
            empty_part |= part_length == 0;
            part_length = 0;
            ++parts;
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            ++part_length;
        } else {
            return false;
        }
    }
    return parts >= 2 && !empty_part && part_length > 0;
}

bool is_zone_offset(std::string_view w) {
    for (std::string_view prefix : {"UTC", "GMT", "Z"}) {
        if (w.starts_with(prefix)) {
            w.remove_prefix(prefix.size());
            break;
        }
    }
    if (w.empty() || (w[0] != '+' && w[0] != '-')) return false;
    std::string plain;
    for (char c : w)
        if (c != ':') plain += c;
    // A sign and four digits must remain once colons are gone: "UTC+02:00" leaves "+0200" and
    // passes, "UTC+2" doesn't.
    return plain.size() == 5 &&
           std::all_of(plain.begin() + 1, plain.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A piece without letters, such as a number, a time or the empty piece between two spaces, is
// kept; trimming serves the lookup alone.
bool keeps_word(std::string_view piece) {
    const std::string_view w = text::trim(piece);
    bool letter = false;
    for (std::size_t i = 0; i < w.size();) letter |= is_letter(text::next_scalar(w, i));
    return !letter || std::find(kKnownWords.begin(), kKnownWords.end(), w) != kKnownWords.end() || is_identifier(w) ||
           is_zone_offset(w);
}

// Works piece by piece between spaces; a run of free words shrinks to one placeholder, so "Bob 12
// hello there" becomes "<text> 12 <text>". Placeholders of earlier stages such as "<user>" contain
// letters and turn into "<text>" too.
std::string rewrite_field(std::string_view field) {
    std::vector<std::string_view> kept;
    for (std::size_t at = 0;;) {
        const auto space = field.find(' ', at);
        std::string_view piece =
            field.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        const bool free_word = !keeps_word(piece) || piece == kText;
        if (free_word) piece = kText;
        if (!(free_word && !kept.empty() && kept.back() == kText)) kept.push_back(piece);
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? " " : "") + std::string(kept[i]);
    return out;
}

// The caller has made sure that the marker is in the line. What stands before it is kept, and the
// fields after it are rewritten one by one, so the tabs between them stay.
std::string rewrite_not_understood(std::string_view line) {
    std::size_t body_end = line.size();
    while (body_end > 0 && (line[body_end - 1] == '\n' || line[body_end - 1] == '\r')) --body_end;
    const std::size_t rest = line.find(kNotUnderstood) + kNotUnderstood.size();
    std::string out(line.substr(0, rest));
    // The marker ends in a space, so stripping line breaks can't cut into it and the length here
    // doesn't drop below zero.
    std::string_view fields = line.substr(rest, body_end - rest);
    for (bool first = true;; first = false) {
        const auto tab = fields.find('\t');
        if (!first) out += '\t';
        out += rewrite_field(fields.substr(0, tab));
        if (tab == std::string_view::npos) break;
        fields.remove_prefix(tab + 1);
    }
    out.append(line.substr(body_end));
    return out;
}

std::string lines_not_understood(std::string_view text) {
    if (text.find(kNotUnderstood) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto nl = text.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(at, end - at);
        if (line.find(kNotUnderstood) == std::string_view::npos) {
            out.append(line);
        } else {
            out += rewrite_not_understood(line);
        }
        at = end;
    }
    return out;
}

// ---------------------------------------------------------------- stage 12: RuneLite profile names

std::string profile_names(std::string_view text) {
    std::vector<Span> spans;
    for (const Span& found : find_all(text, "profile \"")) {
        // The name must close on its own line; when a newline comes before the closing quote,
        // nothing is replaced. The quotes themselves remain around the placeholder.
        const auto close = text.find_first_of("\"\n", found.end);
        if (close != std::string_view::npos && text[close] == '"') spans.push_back({found.end, close});
    }
    return replace_spans(text, spans, kProfile);
}

}  // namespace

std::string redact(std::string_view text, const PrivateNames& names) {
    std::string out = web_addresses(text);
    out = webhook_paths(out);
    // Has to precede user_names: once "/home/sam" has become "/home/<user>", it no longer matches
    // the known home folder.
    out = home_folder(std::move(out), names.profile_dir);
    out = folders_after_user_roots(std::move(out));
    out = user_names(std::move(out), names.user_names);
    out = character_names(std::move(out), names.character_names);
    out = pc_name(std::move(out), names.pc_name);
    out = audio_devices(out);
    out = quoted_possessives(out);
    out = email_addresses(out);
    out = lines_not_understood(out);
    // Comes after the possessives, so a profile name they hid in part, as in "<name>'s set", is
    // replaced whole.
    return profile_names(out);
}

}  // namespace tickreel::diagnostics
