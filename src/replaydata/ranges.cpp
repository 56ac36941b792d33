/*
 * Parses an embedded tab-separated table into rows on first use and answers lookups by key from
 * them. Both lookups go through key_ranges, whose static vector lives to the end of the program,
 * so the spans and references handed out stay valid. A malformed row throws out of whichever
 * lookup came first; the static is then still unset, so the next call parses again.
 */
#include "replaydata/ranges.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "game/embedded_data.h"

namespace tickreel::replaydata {

namespace {

std::int64_t whole_of(std::string_view text, std::string_view line) {
    std::int64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character it can't use, so the check of `end` is what refuses
    // "12x" or a trailing carriage return. An empty cell and a number too big for 64 bits come
    // back as errors.
    if (error != std::errc() || end != text.data() + text.size())
        throw std::logic_error("replay-data-ranges.tsv: not a whole number in \"" + std::string(line) + "\"");
    return n;
}

// One row a line, its four cells split by tabs; blank lines and "#" lines are left out.
std::vector<KeyRange> parse_ranges(std::string_view text) {
    std::vector<KeyRange> rows;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        // The last line may have no newline. npos + 1 would wrap to 0 and hand back the same text
        // for ever, so that case empties `text` instead.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> cells;
        for (std::string_view rest = line;;) {
            const auto tab = rest.find('\t');
            cells.push_back(rest.substr(0, tab));
            if (tab == std::string_view::npos) break;
            rest.remove_prefix(tab + 1);
        }
        if (cells.size() != 4 || (cells[1] != "whole" && cells[1] != "list"))
            throw std::logic_error("replay-data-ranges.tsv: a row needs a key, whole or list, and two numbers: \"" +
                                   std::string(line) + "\"");
        rows.push_back(
            {std::string(cells[0]), std::string(cells[1]), whole_of(cells[2], line), whole_of(cells[3], line)});
    }
    return rows;
}

}  // namespace

std::span<const KeyRange> key_ranges() {
    static const std::vector<KeyRange> rows = parse_ranges(embedded::replay_data_ranges_tsv());
    return rows;
}

const KeyRange& key_range(std::string_view key) {
    const auto rows = key_ranges();
    const auto it = std::ranges::find(rows, key, &KeyRange::key);
    if (it == rows.end()) throw std::logic_error("replay-data-ranges.tsv has no row for " + std::string(key));
    return *it;
}

std::size_t list_cap(std::string_view key) { return static_cast<std::size_t>(key_range(key).most); }

}  // namespace tickreel::replaydata
