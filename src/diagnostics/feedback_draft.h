// What the feedback form works on between opening and sending: the draft kept on disk when a send failed
// (feedback-draft.json with its picture feedback-draft.jpg) and the screenshots held in memory, each known
// to the viewer by a token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::feedback {

enum class FeedbackKind { Bug, Idea, Other };
std::string_view to_value(FeedbackKind kind);
// The whole text, case-sensitively: "bug", "idea" or "other".
std::optional<FeedbackKind> kind_from_str(std::string_view text);

struct Draft {
    std::uint32_t v = 1;
    FeedbackKind kind = FeedbackKind::Bug;
    std::string text;
    std::string name;
    bool diagnostics = false;
    bool screenshot = false;
    std::string error;
    std::int64_t saved_ms = 0;
};

inline constexpr std::string_view kDraftFile = "feedback-draft.json";
inline constexpr std::string_view kDraftPicture = "feedback-draft.jpg";

// Two-space pretty JSON in the record's key order, no line break after the closing brace.
std::string draft_file_text(const Draft& draft);
// None for anything but a valid draft: a key given twice, a wrong type, text after the object, a missing
// "v", "kind" or "text".
std::optional<Draft> parse_draft(std::string_view text);

struct Screenshot {
    std::string token;  // 32 lower-case hexadecimal digits
    std::shared_ptr<const std::string> jpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// (width, height) from the JPEG's frame header; none when the bytes aren't such a JPEG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_jpeg_size(std::string_view bytes);
std::optional<Screenshot> make_screenshot(std::string jpeg);
// {"bytes", "height", "token", "url", "width"}.
nlohmann::json screenshot_json(const Screenshot& shot);

// The latest screenshot taken for the form and the draft's, behind one lock held only to compare, swap or
// copy; copies share the JPEG bytes.
class Screenshots {
public:
    // `latest` first, then the draft's; an empty token matches nothing.
    std::optional<Screenshot> find(std::string_view token) const;
    void set_latest(Screenshot shot);
    void clear_latest();
    void clear_draft();
    // Makes the draft slot hold the picture of these bytes, keeping its token while the bytes are the same.
    std::optional<Screenshot> follow_draft_picture(const std::optional<std::string>& bytes);

private:
    mutable std::mutex lock_;
    std::optional<Screenshot> latest_;
    std::optional<Screenshot> draft_;
};

// Deletes both draft files (failures ignored) and empties the draft slot.
void clear_draft(const std::filesystem::path& data_dir, Screenshots& shots);

// Writes the picture (or deletes the old one), then the draft, each through a temporary sibling.
Status save_draft(const std::filesystem::path& data_dir, const Draft& draft, const std::optional<Screenshot>& shot);

// The answer of GET /api/feedback: "available", "draft" (with its "screenshot" object or null) and "limits".
nlohmann::json form_answer(const std::filesystem::path& data_dir, Screenshots& shots, bool available);

}  // namespace tickreel::feedback
