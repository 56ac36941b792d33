/*
 * Blocking jobs that read a clip's stored gzip document and side file, list its picture times with
 * FFmpeg, and write the document back with tick edges. read_clip_data_job takes a copy of what the
 * side file says; the caller adds the edges to that copy's document and passes it to
 * add_tick_edges_job, which writes only if the side file still says the same. The side file's
 * "tickEdges" is the mark that the work is done, true or false, and it is written after the
 * document. The jobs share no memory, so the files on disk are their common state.
 */
#include "replaydata/share_jobs.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/rounding.h"
#include "base/system_text.h"
#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"
#include "replaydata/packing.h"

namespace tickreel::replaydata {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadCap = kMaxJsonBytes + 1;
// 64 MiB, a limit on the compressed file as it is read; the unpacked text has its own limit,
// kReadCap.
constexpr std::size_t kDocumentFileCap = 64u << 20;
constexpr const char* kSavedAgain = "the clip was saved again meanwhile";

Result<std::string> read_document_text(const fs::path& document) {
    auto gz = fsutil::read_file(document, kDocumentFileCap);
    if (!gz) return fail("its data can't be read: " + system_text(gz.error()));
    auto text = gunzip(*gz, kReadCap);
    if (!text) return fail("its data can't be read: " + system_text(text.error()));
    return text;
}

std::optional<std::int64_t> duration_ms_of(const Value& document) {
    const Value& duration = member(member(document, "clip"), "duration");
    // Written as !(x > 0) so that NaN is refused along with zero and negative lengths. The header
    // holds seconds: 12.3456 becomes 12346 ms.
    if (!duration.is_number() || !(duration.get<double>() > 0)) return std::nullopt;
    return round_away(duration.get<double>() * 1000);
}

// The side file again, with the values the read found in it.
Result<Value> unchanged_side(const fs::path& data_folder, const fs::path& clip, const StoredClipData& stored) {
    // The search between the read and this check can take many seconds, time enough for the clip
    // to be saved again or marked by another job.
    if (!clip_data_lacks_tick_edges(data_folder, clip)) return fail(kSavedAgain);
    auto side = read_side_file(clip_data_path(data_folder, clip).side);
    if (!side) return side;
    // A missing "origin" is an empty optional and so differs from the stored number, while a
    // missing "picture" counts as 0, the same default read_clip_data_job used. The two defaults
    // must stay alike, or an untouched side file would look changed.
    const bool same =
        member(*side, "run") == Value(stored.run) && whole_i64(member(*side, "origin")) == stored.origin &&
        whole_i64(member(*side, "picture")).value_or(0) == stored.picture && member(*side, "bytes") == stored.bytes;
    if (!same) return fail(kSavedAgain);
    return side;
}

// `side` is the whole side file as read, so its other keys are written back as they were and just
// "tickEdges" changes.
Status write_marked_side(const fs::path& side_path, Value side, bool found, std::string_view failure) {
    side["tickEdges"] = found;
    if (auto written = fsutil::write_atomic(side_path, tickreel::json::dump(side)); !written)
        return fail(std::string(failure) + system_text(written.error()));
    return {};
}

}  // namespace

Result<std::optional<StoredClipData>> read_clip_data_job(const fs::path& data_folder, const fs::path& clip) {
    if (!clip_data_lacks_tick_edges(data_folder, clip)) return std::nullopt;
    const auto paths = clip_data_path(data_folder, clip);
    auto side = read_side_file(paths.side);
    if (!side) return fail(std::move(side.error()));
    auto origin = whole_i64(member(*side, "origin"));
    const Value& run = member(*side, "run");
    // Without an origin or a run there is nothing to match footage against. That counts as nothing
    // to do, not as an error.
    if (!origin || !run.is_string()) return std::nullopt;
    auto text = read_document_text(paths.document);
    if (!text) return fail(std::move(text.error()));
    Value document;
    try {
        document = Value::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("its data can't be read: ") + e.what());
    }
    // The document can hold the edges while the side file lacks the mark, as when
    // add_tick_edges_job wrote the first and failed on the second. The edges are then left alone.
    if (document.is_object() && document.contains("tickEdges")) return std::nullopt;
    auto duration = duration_ms_of(document);
    if (!duration) return fail("its data has no length");
    return StoredClipData{run.get<std::string>(),
                          std::move(document),
                          *origin,
                          *duration,
                          whole_i64(member(*side, "picture")).value_or(0),
                          member(*side, "bytes")};
}

Result<std::vector<double>> list_picture_times_job(const fs::path& ffmpeg, const fs::path& work_folder,
                                                   const fs::path& clip, const Clock& clock,
                                                   std::chrono::milliseconds limit, const std::stop_token& stop) {
    std::error_code ignored;
    fs::create_directories(work_folder, ignored);
    const fs::path list = work_folder / fmt::format("pictures-{}-{}.txt", clock.wall_ms(), next_list_number());
    // "-c copy" with framecrc lists the packets of the first video stream without decoding them,
    // which keeps this quick. "-copyts" keeps the file's own timestamps instead of shifting them
    // to a new start, so the times stay on the clip's timeline.
    auto ran = run_ffmpeg_limited(ffmpeg,
                                  {"-hide_banner", "-nostats", "-v", "error", "-copyts", "-i", clip.string(), "-map",
                                   "0:v:0", "-c", "copy", "-f", "framecrc", "-y", list.string()},
                                  limit, stop);
    // The list is read and removed before the run's result is looked at, so a failed or stopped
    // run leaves no file behind. The run's own error is still the one reported first.
    auto text = fsutil::read_file(list);
    fs::remove(list, ignored);
    if (!ran) return fail(std::move(ran.error()));
    if (!text) return fail(system_text(text.error()));
    auto base = framecrc_time_base(*text);
    if (!base) return fail("FFmpeg listed no pictures");
    std::vector<double> times;
    TextLines lines(*text);
    while (auto t = next_framecrc_time(lines, *base)) times.push_back(*t);
    if (times.empty()) return fail("FFmpeg listed no pictures");
    // Packets are listed in decoding order, so times can come as 0, 100, 33, 67. They are sorted
    // because unique drops equal neighbours only and because snapping to pictures uses binary
    // search. strong_order gives a total order even if a NaN turns up.
    std::sort(times.begin(), times.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Both size checks, of the plain text and of the gzip, come before anything is written, so data
// that is too big leaves the stored files as they were.
Status add_tick_edges_job(const fs::path& data_folder, const fs::path& clip, const StoredClipData& stored) {
    const std::string text = tickreel::json::dump(stored.document);
    if (text.size() > kMaxJsonBytes)
        return fail(fmt::format("the data would be too big with them ({} KB; at most {} KB)", text.size() / 1024,
                                kMaxJsonBytes / 1024));
    auto gz = gzip_pack(text);
    if (!gz) return fail(std::move(gz.error()));
    if (gz->size() > kMaxGzipBytes)
        return fail(fmt::format("the data would be too big with them ({} KB gzipped; at most {} KB)", gz->size() / 1024,
                                kMaxGzipBytes / 1024));
    // Checked after the packing and right before the writes, which keeps the time short in which
    // another save could slip in between.
    auto side = unchanged_side(data_folder, clip, stored);
    if (!side) return fail(std::move(side.error()));
    const auto paths = clip_data_path(data_folder, clip);
    // The document goes first. If the second write fails, the edges are stored without the mark
    // and read_clip_data_job notices them; the other way round, the mark would vouch for edges
    // that aren't there.
    if (auto written = fsutil::write_atomic(paths.document, *gz); !written)
        return fail(*describe_write_failure(written.error()));
    return write_marked_side(paths.side, std::move(*side), true, "couldn't write its data: ");
}

Status note_no_tick_edges_job(const fs::path& data_folder, const fs::path& clip) {
    if (!clip_data_lacks_tick_edges(data_folder, clip)) return {};
    const auto paths = clip_data_path(data_folder, clip);
    auto side = read_side_file(paths.side);
    if (!side) return fail(std::move(side.error()));
    return write_marked_side(paths.side, std::move(*side), false, "couldn't note it: ");
}

std::optional<std::string> read_stored_gzip_job(const fs::path& data_folder, const fs::path& clip) {
    const auto paths = clip_data_path(data_folder, clip);
    auto side = read_side_file(paths.side);
    std::error_code ec;
    const auto size = fs::file_size(clip, ec);
    if (!side || ec) return std::nullopt;
    const Value& bytes = member(*side, "bytes");
    // A parsed JSON number from 0 up is held as unsigned, but a signed one may also turn up.
    // Negative ones are refused here because the conversion to uint64 below would turn -1 into a
    // huge size.
    const bool whole_bytes =
        bytes.is_number_unsigned() || (bytes.is_number_integer() && bytes.get<std::int64_t>() >= 0);
    if (whole_i64(member(*side, "v")) != std::int64_t{1} || !whole_bytes || bytes.get<std::uint64_t>() != size)
        return std::nullopt;
    auto gz = fsutil::read_file(paths.document, kMaxGzipBytes);
    // The first two bytes identify gzip and the third names deflate. The length is checked first,
    // and a file that doesn't start this way counts as no stored data.
    if (!gz || gz->size() < 3 || gz->compare(0, 3, "\x1f\x8b\x08") != 0) return std::nullopt;
    return std::move(*gz);
}

// The result is empty only for an empty `error`, which is why add_tick_edges_job can dereference
// it directly after a failed write.
std::optional<std::string> describe_write_failure(const std::optional<Error>& error) {
    if (!error) return std::nullopt;
    return "couldn't write its data: " + system_text(*error);
}

}  // namespace tickreel::replaydata
