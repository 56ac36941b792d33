// Packing a clip's replay data at its caps: thin_states (compact JSON and zlib level 9) on a document of
// about 4 MiB of JSON, against the gzip program's -9 on the same JSON bytes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "platform/spawn.h"
#include "replaydata/packing.h"
#include "tiny.h"

namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;

// Tick rows, state rows and events in the proportions of a long boss clip, until the JSON text nears the cap.
json document_near_the_cap() {
    json doc = {{"app", "1.7.1"}, {"v", 1}, {"events", json::array()}, {"ticks", json::array()}};
    json& states = doc["states"] = json::object();
    // Made up front so that attacks, which the loop below does not fill, is still in the document
    // as an empty list.
    for (const char* key : {"attacks", "damageTaken", "equipment", "inventory", "prayers", "spec"})
        states[key] = json::array();
    for (std::int64_t n = 0;; ++n) {
        const std::int64_t ts = n * 600;
        // A braced list that starts with a number becomes a JSON array, while one made up of name
        // and value pairs becomes an object, as in events. At n = 20 this row is [12000, 20, 81,
        // 99, 64, 77] and the spec row is [12000, 70].
        doc["ticks"].push_back({ts, n, 80 + n % 19, 99, 70 - n % 7, 77});
        states["spec"].push_back({ts, 50 + n % 50});
        states["damageTaken"].push_back({ts + 30, n, n % 31, "DAMAGE_ME"});
        states["prayers"].push_back({ts, {"Protect from Magic", "Rigour"}, "Protect from Magic"});
        states["inventory"].push_back(
            {ts, {{{"id", 385}, {"name", "Shark"}, {"qty", 1 + n % 3}, {"slots", {n % 28}}}}});
        states["equipment"].push_back({ts, {{{"id", 22324 + n % 5}, {"name", "Ghrazi rapier"}, {"slot", "weapon"}}}});
        doc["events"].push_back(
            {{"type", "npc_attack"}, {"ts", ts + 5}, {"tick", n}, {"npc", "8061-1"}, {"name", "Vorkath"}});
        // Measuring means dumping the whole document, so it is done once per 1,000 ticks. The
        // result can therefore pass the limit by up to 1,000 ticks of rows.
        if (n % 1000 == 0 &&
            tickreel::json::dump(doc).size() > sized<std::size_t>(tickreel::replaydata::kMaxJsonBytes - 4096, 200'000))
            return doc;
    }
}

double gzip_program_secs(const std::string& text, int rounds, std::size_t& bytes) {
    // The process id in the name keeps two runs at the same time from writing to one file.
    const auto file = std::filesystem::temp_directory_path() / fmt::format("replay-pack-{}.json", ::getpid());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    tickreel::platform::SpawnOptions options;
    // With -c gzip writes to its standard output and leaves the input file in place, so each round
    // can read it again.
    options.argv = {"gzip", "-9", "-c", file.string()};
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // The time includes starting the process and collecting its output, which thin_states does
        // not have to pay.
        auto ran = tickreel::platform::run(options, {.out_cap = 64u << 20});
        bytes = ran ? ran->out.size() : 0;
    }
    const Seconds took = std::chrono::steady_clock::now() - began;
    std::filesystem::remove(file);
    return took.count() / rounds;
}

}  // namespace

int main() {
    const json doc = document_near_the_cap();
    // Dumped outside both timings: gzip starts from finished text, while thin_states gets the
    // document and makes its own JSON within its time.
    const std::string text = tickreel::json::dump(doc);
    const int rounds = sized(5, 1);
    std::size_t packed_bytes = 0;
    bool thinned = false;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto packed = tickreel::replaydata::thin_states(doc);
        // Size and thinning are those of the last round; a failed packing leaves 0 bytes.
        packed_bytes = packed ? packed->gz_bytes.size() : 0;
        thinned = packed && packed->thinning;
    }
    const double ours = Seconds(std::chrono::steady_clock::now() - began).count() / rounds;
    std::size_t gzip_bytes = 0;
    const double theirs = gzip_program_secs(text, rounds, gzip_bytes);
    fmt::print("document: {} bytes of JSON, {} rounds\n", text.size(), rounds);
    fmt::print("thin_states: {:8.3f} s, {} bytes{}\n", ours, packed_bytes, thinned ? " (thinned)" : "");
    fmt::print("gzip -9:     {:8.3f} s, {} bytes\n", theirs, gzip_bytes);
    fmt::print("thin_states / gzip -9: {:.2f}\n", ours / theirs);
    // Gives exit status 1 when the last packing produced nothing, otherwise 0.
    return packed_bytes == 0;
}
