// Reading back a 200,000-line history.jsonl and answering GET /api/progress over it, against
// nlohmann::json::parse of the same lines, as a ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "history/kill_history.h"
#include "history/progress.h"
#include "tiny.h"

namespace {

using namespace tickreel;

const int kLines = sized(200'000, 1'000);
constexpr const char* kBosses[] = {"Vorkath", "Zulrah", "The Nightmare", "Vardorvis", "Theatre of Blood"};

// Kill lines of five bosses, a death every 20 kills and an amend every 50.
std::string history_text() {
    std::string text;
    std::int64_t ts = 1'600'000'000'000;
    for (int i = 0; i < kLines; ++i, ts += 90'000) {
        if (i % 20 == 19) {
            history::Death d{fmt::format("death@{}", ts), ts, "vorkath", "Vorkath", "vorkath", std::nullopt, "live"};
            text += history::to_json_line(d);
        } else if (i % 50 == 49) {
            // Doubled braces are how fmt writes single ones. The line is put together by hand, so
            // it must stay valid JSON for the plain parse in main.
            text += fmt::format(R"({{"keptId":"{}","of":"vorkath@{}","type":"amend","v":1}})", i, ts - 90'000);
        } else {
            history::Kill k;
            const std::string boss = kBosses[i % 5];
            k.boss = boss;
            k.boss_key = boss == "The Nightmare" ? "nightmare" : fmt::format("b{}", i % 5);
            k.id = fmt::format("{}@{}", k.boss_key, ts);
            k.ts = ts;
            // Runs from 60.0 to 69.6 s, as i % 97 is at most 96.
            k.secs = 60.0 + (i % 97) / 10.0;
            k.source = "game";
            k.kc = i / 5;
            k.from = "live";
            text += history::to_json_line(k);
        }
        text += '\n';
    }
    return text;
}

template <typename F>
double seconds_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string text = history_text();
    std::size_t answer_bytes = 0;
    // The records are built and destroyed inside the timed work; only the answer's size is kept,
    // for the report.
    const double ours = seconds_of([&] {
        history::HistoryRecords h;
        history::read_back(h, text);
        answer_bytes = progress::progress_json(h, h.stamp).size();
    });
    std::size_t objects = 0;
    const double plain = seconds_of([&] {
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            // parse throws on malformed text, and nothing here catches it, so a bad line would end
            // the program.
            if (nlohmann::json::parse(rest.substr(0, end)).is_object()) ++objects;
            // After the last newline the rest is empty and the loop ends; the npos case does the
            // same for a text without one.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    });
    std::printf("history.jsonl: %d lines, %.1f MB\n", kLines, static_cast<double>(text.size()) / 1e6);
    std::printf("read back + GET /api/progress: %.3f s (answer %zu bytes)\n", ours, answer_bytes);
    std::printf("nlohmann::json::parse of every line: %.3f s (%zu objects)\n", plain, objects);
    // Above 1 means reading back and answering took longer than the plain parse: 0.9 s against 0.6
    // s prints 1.50.
    std::printf("ratio: %.2f\n", ours / plain);
    return 0;
}
