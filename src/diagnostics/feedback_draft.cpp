/*
 * Keeps an unsent feedback form on disk and its pictures in memory, and builds the viewer's answer
 * from both. A draft is written as one JSON record with the picture beside it; form_answer reads
 * them back and brings the draft slot of Screenshots in line with the file. A picture gets in only
 * if read_jpeg_size can find its dimensions, and the viewer then refers to it by token. Each
 * access to the two slots takes the lock.
 */
#include "diagnostics/feedback_draft.h"

#include <array>

#include "base/fsutil.h"
#include "base/text.h"
#include "base/time.h"
#include "json/fields.h"
#include "platform/random.h"

namespace tickreel::feedback {

namespace {

namespace fs = std::filesystem;

// In the order of FeedbackKind's enumerators: to_value and kind_from_str cast between the index
// and the enum, so a new kind needs its name at the same place.
constexpr std::array<std::string_view, 3> kKindNames{"bug", "idea", "other"};

Status read_kind(json::Reader& r, Draft& d) {
    auto text = json::read_text(r);
    if (!text) return std::unexpected(text.error());
    auto kind = kind_from_str(*text);
    if (!kind) return fail(json::unknown_variant(*text, kKindNames));
    d.kind = *kind;
    return {};
}

void write_kind(json::TextWriter& w, std::string_view key, const Draft& d) {
    json_text::write_str(w, key, to_value(d.kind));
}

// Written as a count that is never below zero, read as any whole number.
void write_saved_ms(json::TextWriter& w, std::string_view key, const Draft& d) {
    json_text::write_u64(w, key, static_cast<std::uint64_t>(std::max<std::int64_t>(d.saved_ms, 0)));
}
Status read_saved_ms(json::Reader& r, Draft& d) { return json::assign(json::read_i64(r), d.saved_ms); }

// Goes through unsigned char because a plain char of 0x80 or more may be negative and would spoil
// the sum. The bytes 0x06 0x40 give 1600. The caller makes sure that at + 1 is inside the text.
std::uint32_t big_endian16(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// C4, C8 and CC lie in the range of the frame headers but mark other segments, so their bytes
// mustn't be read as a size.
bool is_frame_header(unsigned char m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::optional<std::string> read_whole(const fs::path& path) {
    auto bytes = fsutil::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool holds_words(std::string_view text) { return !text::trim(text).empty(); }

// The picture comes from the shot and not from the draft's own flag, so a draft whose picture file
// is gone shows null.
nlohmann::json draft_json(const Draft& d, const std::optional<Screenshot>& shot) {
    return {{"diagnostics", d.diagnostics},
            {"error", d.error},
            {"kind", to_value(d.kind)},
            {"name", d.name},
            {"savedMs", d.saved_ms},
            {"screenshot", shot ? screenshot_json(*shot) : nlohmann::json(nullptr)},
            {"text", d.text}};
}

}  // namespace

// The table for both writing and reading, so the two can't drift apart. kind and savedMs go
// through their own functions because their form in the file differs from the member.
constexpr auto record_fields(std::type_identity<Draft>) {
    using json_text::Field;
    using json_text::Spelled;
    return std::tuple{Field{"v", &Draft::v, json_text::required},
                      Spelled<Draft>{"kind", write_kind, read_kind, json_text::required},
                      Field{"text", &Draft::text, json_text::required},
                      Field{"name", &Draft::name},
                      Field{"diagnostics", &Draft::diagnostics},
                      Field{"screenshot", &Draft::screenshot},
                      Field{"error", &Draft::error},
                      Spelled<Draft>{"savedMs", write_saved_ms, read_saved_ms}};
}

std::string_view to_value(FeedbackKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<FeedbackKind> kind_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == text) return static_cast<FeedbackKind>(i);
    return std::nullopt;
}

std::string draft_file_text(const Draft& d) {
    json::TextWriter w(json::Layout::pretty);
    json_text::write_record(w, d);
    return w.take();
}

std::optional<Draft> parse_draft(std::string_view text) {
    json::Reader r(text);
    Draft d;
    if (!json_text::read_fields(r, "Draft", d) || !r.finish()) return std::nullopt;
    return d;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_jpeg_size(std::string_view b) {
    const std::size_t n = b.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(b[at]); };
    // Needs the start marker, a following marker and the end marker in the last two bytes, so a
    // JPEG that was cut off is refused before its segments are walked.
    if (n < 8 || byte(0) != 0xFF || byte(1) != 0xD8 || byte(2) != 0xFF || byte(n - 2) != 0xFF || byte(n - 1) != 0xD9)
        return std::nullopt;
    std::size_t p = 2;
    while (p + 4 <= n) {
        if (byte(p) != 0xFF) return std::nullopt;
        const unsigned char m = byte(p + 1);
        // A scan, the end or a second start before any frame header means there is no size to
        // find.
        if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return std::nullopt;
        // A fill byte: step one byte only, so that this second FF can begin the real marker.
        if (m == 0xFF) {
            p += 1;
            continue;
        }
        // These markers stand alone, without a length field to skip by.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker, hence the smallest value of 2
        // and the step of 2 + length to the next marker.
        const std::uint32_t length = big_endian16(b, p + 2);
        if (length < 2 || p + 2 + length > n) return std::nullopt;
        if (is_frame_header(m)) {
            // Eight bytes cover the length, the precision, the height, the width and the component
            // count. The height comes first in the file, the width first in the result.
            if (length < 8) return std::nullopt;
            const std::uint32_t height = big_endian16(b, p + 5);
            const std::uint32_t width = big_endian16(b, p + 7);
            if (width == 0 || height == 0) return std::nullopt;
            return std::pair{width, height};
        }
        p += 2 + length;
    }
    return std::nullopt;
}

std::optional<Screenshot> make_screenshot(std::string jpeg) {
    // The size is read before the bytes are moved into the shared string.
    const auto size = read_jpeg_size(jpeg);
    if (!size) return std::nullopt;
    return Screenshot{platform::random_hex(16), std::make_shared<const std::string>(std::move(jpeg)), size->first,
                      size->second};
}

nlohmann::json screenshot_json(const Screenshot& shot) {
    return {{"bytes", shot.jpeg->size()},
            {"height", shot.height},
            {"token", shot.token},
            {"url", "/media/feedback/" + shot.token + ".jpg"},
            {"width", shot.width}};
}

std::optional<Screenshot> Screenshots::find(std::string_view token) const {
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(lock_);
    // Returns a copy made under the lock, so the caller's picture stays alive when the slot is
    // replaced later.
    for (const auto* slot : {&latest_, &draft_})
        if (*slot && (*slot)->token == token) return **slot;
    return std::nullopt;
}

void Screenshots::set_latest(Screenshot shot) {
    std::lock_guard lock(lock_);
    latest_ = std::move(shot);
}

void Screenshots::clear_latest() {
    std::lock_guard lock(lock_);
    latest_.reset();
}

void Screenshots::clear_draft() {
    std::lock_guard lock(lock_);
    draft_.reset();
}

std::optional<Screenshot> Screenshots::follow_draft_picture(const std::optional<std::string>& bytes) {
    // The new picture is made outside the lock; the swap decides under it.
    std::optional<Screenshot> made;
    {
        std::lock_guard lock(lock_);
        if (!bytes) {
            draft_.reset();
            return std::nullopt;
        }
        // The same bytes keep the token, so an address already given to the viewer still works.
        if (draft_ && *draft_->jpeg == *bytes) return draft_;
    }
    made = make_screenshot(*bytes);
    std::lock_guard lock(lock_);
    // Bytes that aren't a usable JPEG leave the slot empty instead of keeping the former picture.
    draft_ = made;
    return draft_;
}

void clear_draft(const fs::path& data_dir, Screenshots& shots) {
    std::error_code ignored;
    fs::remove(data_dir / kDraftFile, ignored);
    fs::remove(data_dir / kDraftPicture, ignored);
    shots.clear_draft();
}

Status save_draft(const fs::path& data_dir, const Draft& draft, const std::optional<Screenshot>& shot) {
    if (auto made = fsutil::create_dirs(data_dir, fsutil::kPrivateFolder); !made) return made;
    // The picture goes first: if writing it fails, the function returns and the draft file isn't
    // touched, so no new draft claims a picture that was never stored.
    if (shot) {
        if (auto written = fsutil::write_atomic(data_dir / kDraftPicture, *shot->jpeg, fsutil::kPrivateFile); !written) return written;
    } else {
        std::error_code ignored;
        fs::remove(data_dir / kDraftPicture, ignored);
    }
    return fsutil::write_atomic(data_dir / kDraftFile, draft_file_text(draft), fsutil::kPrivateFile);
}

nlohmann::json form_answer(const fs::path& data_dir, Screenshots& shots, bool available) {
    std::optional<Draft> draft;
    if (auto text = read_whole(data_dir / kDraftFile)) draft = parse_draft(*text);
    // A draft without words counts as none, and its picture isn't read either.
    if (draft && !holds_words(draft->text)) draft.reset();
    std::optional<std::string> picture;
    if (draft && draft->screenshot) picture = read_whole(data_dir / kDraftPicture);
    // Called without a picture too, since that is what empties the draft slot.
    const auto shot = shots.follow_draft_picture(picture);
    // screenshotBytes and screenshotSide repeat kMostScreenshotBytes and kLongestSide from
    // feedback_capture.h and must change with them.
    return {{"available", available},
            {"draft", draft ? draft_json(*draft, shot) : nlohmann::json(nullptr)},
            {"limits", {{"name", 60}, {"screenshotBytes", 163'840}, {"screenshotSide", 1600}, {"text", 5000}}}};
}

}  // namespace tickreel::feedback
