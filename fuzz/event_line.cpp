// events.jsonl after a hand edit or a crash mid-write: the fast reader that keeps a line the writer printed
// as it stands and takes members out of it without building a value, checked against the full reader and
// the writer; then the whole file indexed by the journal at start and every event it keeps read back.
// An input is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/storage/event_journal.h"
#include "state/storage/event_line.h"

namespace {

using namespace tickreel;

constexpr std::array<std::string_view, 4> kKeys{"ts", "type", "name", "tick"};

void check_line(std::string_view line) {
    std::array<std::optional<std::string_view>, kKeys.size()> members;
    storage::member_texts(line, kKeys, members);
    const auto facts = storage::read_canonical_line(line);
    if (!facts) return;
    // A line taken as the writer's own is exactly what the full reader and the writer make of it.
    auto value = json::parse(line, {.duplicates = json::Duplicates::keep_last});
    if (!value || !value->is_object()) std::abort();
    if (storage::event_line(*value) != line || storage::event_ts(*value) != facts->ts) std::abort();
    const auto type = value->find("type");
    if (facts->type != (type != value->end() && type->is_string() ? type->get<std::string>() : std::string()))
        std::abort();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const auto member = value->find(std::string(kKeys[i]));
        if (members[i].has_value() != (member != value->end())) std::abort();
        if (members[i] && *members[i] != storage::event_line(*member)) std::abort();
        if (storage::member_text(line, kKeys[i]) != members[i]) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    for (std::string_view rest = text; !rest.empty();) {
        const auto end = rest.find('\n');
        check_line(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const auto folder = fuzz::fresh_folder("events");
    fuzz::write_file(folder / "events.jsonl", text);
    storage::EventJournal journal(folder / "events.jsonl");
    std::size_t seen = 0;
    journal.read(storage::TimeRange::all(), {}, [&](const storage::JournalEvent& event) {
        const auto value = event.value();
        if (!value.is_object() || storage::event_ts(value) != event.ts || event.ts <= 0) std::abort();
        ++seen;
    });
    if (seen != journal.size()) std::abort();
    return 0;
}
