/*
 * Reads and edits Java properties text while leaving untouched lines as they were. parse cuts the
 * text into entries that cover it from start to end without gaps, with blank and comment lines as
 * entries without a key. set builds a new text from those offsets and parses it again, so text and
 * entries keep matching; pointers and views taken from the entries before that must not be used
 * after it. When a key occurs more than once, the last entry counts.
 */
#include "runelite/props.h"

#include "base/text.h"

namespace tickreel::runelite_props {

namespace {

// Offsets into the whole text: the content is [start, text_end) and its line break [text_end,
// break_end).
struct PhysicalLine {
    std::size_t start = 0;
    std::size_t text_end = 0;  // the first CR or LF, or the end of the text
    // Where the next line starts; equal to text_end when the text ends without a break.
    std::size_t break_end = 0;
};

// CR LF counts as one break: "a\r\nb" read from 0 gives text_end 1 and break_end 3.
PhysicalLine next_line(std::string_view text, std::size_t from) {
    PhysicalLine line{from, text.find_first_of("\r\n", from), 0};
    if (line.text_end == std::string_view::npos) {
        line.text_end = line.break_end = text.size();
    } else {
        bool crlf = text[line.text_end] == '\r' && line.text_end + 1 < text.size() && text[line.text_end + 1] == '\n';
        line.break_end = line.text_end + (crlf ? 2 : 1);
    }
    return line;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::size_t skip_blanks(std::string_view text, std::size_t from, std::size_t end) {
    while (from < end && is_blank(text[from])) ++from;
    return from;
}

// Backslashes pair up, two standing for one literal backslash, so only an odd one left over
// continues the line.
bool odd_trailing_backslashes(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\\') ++n;
    return n % 2 == 1;
}

// The logical line starting at `first`, continuation lines joined; `last` ends as its last physical line.
std::string gather_logical_line(std::string_view text, std::size_t content_start, PhysicalLine& last) {
    std::string logical(text.substr(content_start, last.text_end - content_start));
    // The backslash goes and the next line joins without its leading blanks: "k=a\" followed by "
    // b" gives "k=ab". `last` moves along so that parse knows where the entry ends.
    while (odd_trailing_backslashes(logical)) {
        logical.pop_back();
        // A continuation at the end of the text has nothing to join; its backslash is still
        // dropped.
        if (last.break_end >= text.size()) break;
        last = next_line(text, last.break_end);
        std::size_t rest = skip_blanks(text, last.start, last.text_end);
        logical.append(text.substr(rest, last.text_end - rest));
    }
    return logical;
}

// Still escaped, and views into the logical line, which must outlive them.
struct KeyValueText {
    std::string_view key;
    std::string_view value;
};

// Cuts at the first '=', ':' or blank that no backslash precedes: "a\=b=c" gives the key "a\=b"
// and the value "c". Without a separator the whole line is the key and the value is empty.
KeyValueText split_key(std::string_view logical) {
    bool escaped = false;
    for (std::size_t i = 0; i < logical.size(); ++i) {
        char c = logical[i];
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '=' || c == ':' || is_blank(c)) {
            std::size_t j = skip_blanks(logical, i + 1, logical.size());
            // After a blank, one '=' or ':' still belongs to the separator: "a = b" gives "b", but
            // "a == b" gives "= b".
            if (is_blank(c) && j < logical.size() && (logical[j] == '=' || logical[j] == ':'))
                j = skip_blanks(logical, j + 1, logical.size());
            return {logical.substr(0, i), logical.substr(j)};
        }
    }
    return {logical, {}};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters from U+10000 up take two units: U+1F600 becomes D83D DE00.
void push_utf16(std::u16string& units, char32_t c) {
    if (c < 0x10000) {
        units.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Surrogate pairs joined, a surrogate without its partner replaced.
std::string utf16_to_text(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            text::append_utf8(out, 0xFFFD);
        } else {
            text::append_utf8(out, u);
        }
    }
    return out;
}

// Letters without a special meaning stand for themselves, as do escaped separators: "\q" is "q"
// and "\=" is "=".
char16_t escaped_char(char c) {
    switch (c) {
        case 't':
            return u'\t';
        case 'n':
            return u'\n';
        case 'f':
            return u'\f';
        case 'r':
            return u'\r';
        default:
            return static_cast<char16_t>(static_cast<unsigned char>(c));
    }
}

std::string_view first_line_break(std::string_view text) {
    auto at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\n";  // as Java writes it on Linux
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return "\r\n";
    return text.substr(at, 1);
}

// Text and entries are swapped together, since the offsets only fit the text they came from. If
// the edited text doesn't parse, the file stays as it was.
void reparse(PropsFile& file, std::string edited) {
    if (auto fresh = parse(edited)) file = std::move(*fresh);
}

const PropsEntry* last_entry_of(const Entries& entries, std::string_view key) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key && *it->key == key) return &*it;
    return nullptr;
}

// Replaces the whole logical line, continuation lines included, but keeps the break it ended with,
// or the lack of one at the end of the text.
std::string with_line_replaced(const PropsFile& file, const PropsEntry& entry, std::string_view line) {
    std::string_view text = file.text;
    std::string out(text.substr(0, entry.line_start));
    out.append(line);
    out.append(text.substr(entry.break_start, entry.line_end - entry.break_start));
    out.append(text.substr(entry.line_end));
    return out;
}

// The new line ends in a break even if the old text didn't: "a=1" with "b=2" added becomes
// "a=1\nb=2\n".
std::string with_line_appended(std::string_view text, std::string_view line) {
    std::string_view line_break = first_line_break(text);
    std::string out(text);
    if (!out.empty() && out.back() != '\r' && out.back() != '\n') out.append(line_break);
    // A last line ending in an odd number of backslashes goes on into the next one: an empty line ends it
    // first, or the new line would be read as the end of that line's value.
    // The empty line takes the break the last line has, so a CR and an LF never meet as one CR LF.
    std::string_view last = text;
    std::string_view last_break = line_break;
    // CR LF must be tried first: a text ending in it also ends in LF, and the CR left behind would
    // hide the backslashes before it.
    for (std::string_view ending : {"\r\n", "\n", "\r"}) {
        if (!last.ends_with(ending)) continue;
        last.remove_suffix(ending.size());
        last_break = ending;
        break;
    }
    if (odd_trailing_backslashes(last)) out.append(last_break);
    out.append(line);
    out.append(line_break);
    return out;
}

// Drops every entry of the key, because an earlier duplicate left behind would come into effect.
std::string with_key_removed(const PropsFile& file, std::string_view key) {
    std::string out;
    for (const auto& entry : file.entries)
        if (!entry.key || *entry.key != key) out.append(file.text, entry.line_start, entry.line_end - entry.line_start);
    return out;
}

}  // namespace

Result<std::string> unescape(std::string_view text) {
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            push_utf16(units, text::next_scalar(text, i));
            continue;
        }
        // A lone backslash at the end is dropped without an error.
        if (i + 1 >= text.size()) break;
        char c = text[i + 1];
        if (c == 'u') {
            if (text.size() - (i + 2) < 4) return fail(std::string(kMalformedEscape));
            char16_t unit = 0;
            for (std::size_t k = i + 2; k < i + 6; ++k) {
                int digit = hex_digit(text[k]);
                if (digit < 0) return fail(std::string(kMalformedEscape));
                unit = static_cast<char16_t>(unit * 16 + digit);
            }
            units.push_back(unit);
            i += 6;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            units.push_back(escaped_char(c));
            i += 2;
        } else {
            ++i;  // a backslash before a non-ASCII character stands for that character
        }
    }
    return utf16_to_text(units);
}

std::string escape(std::string_view text, EscapeMode mode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '!':
            case '#':
            case ':':
            case '=':
                out += '\\';
                out += c;
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += (mode == EscapeMode::key || i == 0) ? "\\ " : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One malformed escape fails the whole text, so there is never a partly filled result.
Result<PropsFile> parse(std::string_view text) {
    PropsFile file{std::string(text), {}};
    std::size_t pos = 0;
    while (pos < text.size()) {
        PhysicalLine last = next_line(text, pos);
        std::size_t content = skip_blanks(text, last.start, last.text_end);
        PropsEntry entry;
        entry.line_start = pos;
        // Comment lines skip the joining, so a backslash at the end of one doesn't draw in the
        // line below.
        if (content < last.text_end && text[content] != '#' && text[content] != '!') {
            std::string logical = gather_logical_line(text, content, last);
            // Splitting comes before unescaping, or an escaped '=' inside a key would be taken for
            // the separator.
            auto parts = split_key(logical);
            auto key = unescape(parts.key);
            if (!key) return std::unexpected(key.error());
            auto value = unescape(parts.value);
            if (!value) return std::unexpected(value.error());
            entry.key = std::move(*key);
            entry.value = std::move(*value);
        }
        entry.break_start = last.text_end;
        entry.line_end = last.break_end;
        file.entries.push_back(std::move(entry));
        pos = last.break_end;
    }
    return file;
}

// A key without a value gives an empty view, a missing key none. The view points into the entry
// and lasts no longer than it.
std::optional<std::string_view> get(const Entries& entries, std::string_view key) {
    const PropsEntry* entry = last_entry_of(entries, key);
    if (!entry) return std::nullopt;
    return std::string_view(entry->value);
}

std::map<std::string, std::string> to_map(const Entries& entries) {
    std::map<std::string, std::string> map;
    for (const auto& entry : entries)
        if (entry.key) map[*entry.key] = entry.value;
    return map;
}

// Without a value all of the key's lines go. Otherwise only its last entry is rewritten, so
// setting a to 3 in "a=1\na=2\n" gives "a=1\na=3\n"; a new key is added at the end.
void set(PropsFile& file, std::string_view key, const std::optional<std::string>& value) {
    if (!value) {
        reparse(file, with_key_removed(file, key));
        return;
    }
    std::string line = escape(key, EscapeMode::key) + "=" + escape(*value, EscapeMode::value);
    const PropsEntry* entry = last_entry_of(file.entries, key);
    reparse(file, entry ? with_line_replaced(file, *entry, line) : with_line_appended(file.text, line));
}

}  // namespace tickreel::runelite_props
