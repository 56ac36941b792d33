// The export request's pure parts: the body's reader, the footage a range takes, the file label, the
// size estimate and the free-space refusal.
#include <gtest/gtest.h>

#include <string>

#include "export/request.h"

namespace tickreel::export_ {
namespace {

// Unknown keys are passed over at both levels, "other" in the body and "x" in the overlay. A null
// label reads the same as a missing one, and audio_sources, which the body leaves out, stays
// empty.
TEST(ExportRequest, ReadsEveryKeyAndSkipsUnknownOnes) {
    auto request = read_export_request(
        R"({"snapshot":7,"start":1.5,"end":9,"format":"small","label":null,"overlay":{"ticks":true,"title":true,"x":1},
            "audio":["game"],"other":[1,2]})");
    ASSERT_TRUE(request) << error_text(request.error());
    EXPECT_EQ(request->snapshot, 7u);
    EXPECT_EQ(request->start, 1.5);
    EXPECT_EQ(request->format, ExportFormat::small);
    EXPECT_FALSE(request->label);
    EXPECT_EQ(request->overlay, (Overlay{.ticks = true, .title = true}));
    EXPECT_EQ(request->audio, std::vector<std::string>{"game"});
    EXPECT_FALSE(request->audio_sources);
}

TEST(ExportRequest, RefusesBodiesThatDontRead) {
    // Each body breaks one rule: no format, an unknown format, a key given twice in the body or
    // the overlay, a negative snapshot, a number sent as text, a single name where a list is due,
    // or text after the value.
    const char* bodies[] = {
        R"({"snapshot":1,"start":0,"end":1})",
        R"({"snapshot":1,"start":0,"end":1,"format":"avi"})",
        R"({"snapshot":1,"start":0,"end":1,"format":"mp4","start":2})",
        R"({"snapshot":1,"start":0,"end":1,"format":"mp4","overlay":{"bars":true,"bars":false}})",
        R"({"snapshot":-1,"start":0,"end":1,"format":"mp4"})",
        R"({"snapshot":1,"start":"0","end":1,"format":"mp4"})",
        R"({"snapshot":1,"start":0,"end":1,"format":"mp4","audio":"game"})",
        R"([1,0,1,"mp4"] x)",
        "not json",
    };
    for (const char* body : bodies) EXPECT_FALSE(read_export_request(body)) << body;
}

TEST(ExportRequest, FormatTable) {
    struct Row {
        ExportFormat format;
        const char* text;
        const char* extension;
        const char* log_name;
    } rows[] = {{ExportFormat::mp4, "mp4", "mp4", "mp4"},
                {ExportFormat::webm, "webm", "webm", "webm"},
                {ExportFormat::gif, "gif", "gif", "gif"},
                {ExportFormat::small, "small", "mp4", "a smaller copy to share"}};
    // The smaller copy shares the mp4 extension, so only its text tells the two formats apart on
    // the way back.
    for (const auto& row : rows) {
        EXPECT_EQ(format_text(row.format), row.text);
        EXPECT_EQ(format_extension(row.format), row.extension);
        EXPECT_EQ(format_log_name(row.format), row.log_name);
        EXPECT_EQ(format_from_text(row.text), row.format);
    }
    // Format words are matched with their case.
    EXPECT_FALSE(format_from_text("MP4"));
}

TEST(ExportRequest, FileLabels) {
    // Labels stop at 60 characters and are trimmed after the cut: 59 letters and two spaces are
    // cut to 59 letters and one space, and that space then goes. Letters and digits of other
    // scripts stay.
    const std::string seventy(70, 'a');
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {seventy, std::string(60, 'a')},
        {"Vorkath! 1.2/3: it's (mine) - ok", "Vorkath 123 it's (mine) - ok"},
        {"  Zulrah  ", "Zulrah"},
        {"      ", ""},
        {"Ολυμπος 名前 ٣", "Ολυμπος 名前 ٣"},
        {std::string(59, 'b') + "  c", std::string(59, 'b')},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(make_file_label(c.in), c.out) << c.in;
}

TEST(ExportRequest, SpaceRefusalNamesTheFolderTheEstimateAndTheFreeSpace) {
    const std::filesystem::path folder = "/mnt/games/Tickreel";
    // Unknown free space never refuses here, even for a large estimate.
    EXPECT_FALSE(check_export_space(900ull << 20, std::nullopt, folder));
    EXPECT_FALSE(check_export_space(100ull << 20, 612ull << 20, folder));
    // An estimate below the free space can still be refused: 900 of 1024 MB would leave 124 MB,
    // whereas 100 of 612 MB leaves 512 MB and passes above.
    EXPECT_EQ(check_export_space(900ull << 20, 1024ull << 20, folder),
              "Not enough space for this export in /mnt/games/Tickreel: it can take up to 900 MB and that drive has "
              "1.0 GB free");
    EXPECT_EQ(check_export_space(3ull << 29, 512ull << 20, folder),
              "Not enough space for this export in /mnt/games/Tickreel: it can take up to 1.5 GB and that drive has "
              "512 MB free");
    // Sizes count in steps of 1024: 1535 halves of a MiB are 767.5 MB.
    EXPECT_EQ(export_size_text(1535ull << 19), "767.5 MB");
}

TEST(ExportRequest, SizeEstimates) {
    // The figures agree with 1000 * 10 / 5 = 2000, taken once for WebM and twice for MP4. A GIF
    // counts 4 MiB a second, and the smaller copy returns the last argument.
    EXPECT_EQ(estimate_export_bytes(ExportFormat::mp4, 10, 1000, 5, 7), 4000u);
    EXPECT_EQ(estimate_export_bytes(ExportFormat::webm, 10, 1000, 5, 7), 2000u);
    EXPECT_EQ(estimate_export_bytes(ExportFormat::gif, 2, 1000, 5, 7), 8u << 20);
    EXPECT_EQ(estimate_export_bytes(ExportFormat::small, 10, 1000, 5, 7), 7u);
    // A zero divisor gives an estimate of 0.
    EXPECT_EQ(estimate_export_bytes(ExportFormat::mp4, 10, 1000, 0, 7), 0u);
    // A result too large for 64 bits stops at the maximum.
    EXPECT_EQ(estimate_export_bytes(ExportFormat::mp4, 1e300, 1000, 1, 7), UINT64_MAX);
}

// Run r1 covers 1,000,000 to 1,004,000 ms and r2 begins at 1,010,000, so the runs are split both
// by name and by a gap of six seconds.
buffer::Snapshot two_runs() {
    std::vector<buffer::SnapshotSegment> segments;
    auto add = [&](const char* run, int n, std::int64_t pdt) {
        buffer::SnapshotSegment s;
        s.run = run;
        s.file = "seg_" + std::to_string(n) + ".ts";
        s.place = buffer::buffer_place("/b");
        s.pdt = pdt;
        s.dur = 2;
        segments.push_back(s);
    };
    add("r1", 0, 1'000'000);
    add("r1", 1, 1'002'000);
    add("r2", 0, 1'010'000);
    add("r2", 1, 1'012'000);
    return buffer::Snapshot::build(1, std::move(segments));
}

TEST(ExportRequest, ARangeStopsAtTheBreakInTheRecording) {
    const auto snapshot = two_runs();
    auto picked = pick_segments_for_range(snapshot, 1.0, 7.0);
    ASSERT_TRUE(picked);
    // The range asks for 7.0 but gets only r1's two segments, and its end moves back to where the
    // second one stops. The offset counts from the start of the first segment picked.
    EXPECT_EQ(picked->indices, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(picked->offset, 1.0);
    EXPECT_EQ(picked->start, 1.0);
    EXPECT_EQ(picked->end, snapshot.t[1] + 2);

    // A start before the footage is moved up to 0.
    auto before = pick_segments_for_range(snapshot, -3.0, 1.0);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->offset, 0.0);
    EXPECT_EQ(before->start, 0.0);
    EXPECT_EQ(before->end, 1.0);
    EXPECT_FALSE(pick_segments_for_range(snapshot, 50, 60));
}

}  // namespace
}  // namespace tickreel::export_
