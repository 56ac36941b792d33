/*
 * Checks the feedback form from its parts up to a whole send. The first tests cover reading a
 * JPEG's size, the draft file, the screenshot tokens, the form's rules, the post body, the site's
 * answers and the shrinking of a page picture. The fixture at the end joins these: a job goes
 * through Feedback to a fake site, success clears the draft and the pictures, and a failure stores
 * the job as the draft with its error. Tokens link the parts, since a form names its screenshot by
 * token and the Screenshots store has to hold it still.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "diagnostics/feedback_capture.h"
#include "diagnostics/feedback_send.h"
#include "fake_site_peer.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::feedback {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::jpeg_of;


// The reader walks the segments by their lengths until it meets a frame header. Damaged or
// incomplete pictures give no size rather than a wrong one.
TEST(FeedbackJpeg, TheSizeComesFromTheFrameHeaderAfterFillAndSkippedSegments) {
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // A segment's length counts its own two bytes: 4 covers the length and "ab". The literal is
    // split because "\x04ab" would be read as one long hex escape, and the size 6 is given because
    // the zero byte would end the string early.
    const std::string app0 = std::string(
        "\xFF\xE0\x00\x04"
        "ab",
        6);
    // Drops the two-byte start marker, so other segments can be put between the start and the
    // frame header.
    const std::string sof = jpeg_of(640, 480).substr(2);
    EXPECT_EQ(read_jpeg_size(jpeg_of(640, 480)), Size({640, 480}));
    // The extra FF bytes before the second segment are fill, which JPEG allows ahead of a marker.
    EXPECT_EQ(read_jpeg_size("\xFF\xD8" + app0 + "\xFF\xFF" + app0 + sof), Size({640, 480}));
    // The end marker is in place here, but 00 after FF doesn't name a segment.
    EXPECT_EQ(read_jpeg_size(std::string("\xFF\xD8\xFF\x00\x00\xFF\xD9", 7)), std::nullopt);
    // One byte after the end marker is enough to refuse the picture.
    EXPECT_EQ(read_jpeg_size(jpeg_of(640, 480) + "x"), std::nullopt);
    // The scan starts before a frame header has given a size, so there is none to return.
    EXPECT_EQ(read_jpeg_size(std::string("\xFF\xD8\xFF\xDA\x00\x04\x00\x00\xFF\xD9", 10)), std::nullopt);
    EXPECT_EQ(read_jpeg_size(jpeg_of(0, 480)), std::nullopt);
}

TEST(FeedbackDraft, ReadsOnlyValidDraftsAndWritesThemBack) {
    // The version has to be present, but a number other than the 1 written below is accepted.
    EXPECT_TRUE(parse_draft(R"({"v":7,"kind":"idea","text":"x"})"));
    EXPECT_FALSE(parse_draft(R"({"kind":"idea","text":"x"})"));
    EXPECT_FALSE(parse_draft(R"({"v":1,"text":"x"})"));
    // Kinds are matched with their case, a repeated key is refused rather than letting one of the
    // two win, and text after the closing brace spoils the whole draft.
    EXPECT_FALSE(parse_draft(R"({"v":1,"kind":"Idea","text":"x"})"));
    EXPECT_FALSE(parse_draft(R"({"v":1,"kind":"bug","text":"x","text":"y"})"));
    EXPECT_FALSE(parse_draft(R"({"v":1,"kind":"bug","text":"x"} x)"));
    Draft d;
    d.kind = FeedbackKind::Other;
    d.text = "hello";
    d.saved_ms = 5;
    // Compared byte for byte: the keys keep this fixed order, not a sorted one, and there is no
    // line break at the end.
    EXPECT_EQ(draft_file_text(d),
              "{\n  \"v\": 1,\n  \"kind\": \"other\",\n  \"text\": \"hello\",\n  \"name\": \"\",\n"
              "  \"diagnostics\": false,\n  \"screenshot\": false,\n  \"error\": \"\",\n"
              "  \"savedMs\": 5\n}");
    EXPECT_EQ(parse_draft(draft_file_text(d))->text, "hello");
}

TEST(FeedbackDraft, TheFormKeepsTheDraftPicturesTokenWhileItsBytesStayTheSame) {
    testing::TempDir dir;
    Screenshots shots;
    // An empty folder is no error; the form simply has no draft.
    EXPECT_TRUE(form_answer(dir.path(), shots, true)["draft"].is_null());
    Draft d;
    d.text = "it broke";
    d.screenshot = true;
    auto shot = make_screenshot(jpeg_of(800, 600));
    ASSERT_TRUE(save_draft(dir.path(), d, shot));
    const auto first = form_answer(dir.path(), shots, false);
    EXPECT_EQ(first["available"], false);
    EXPECT_EQ(first["limits"],
              json::parse(R"({"name":60,"screenshotBytes":163840,"screenshotSide":1600,"text":5000})"));
    const std::string token = first["draft"]["screenshot"]["token"];
    // Asking again reads the same bytes, so the token stays and a form that is already open can
    // still send its picture.
    EXPECT_EQ(form_answer(dir.path(), shots, true)["draft"]["screenshot"]["token"], token);
    // A picture one pixel wider has other bytes, so the old token must not stand for it.
    testing::write_text(dir / std::string(kDraftPicture), jpeg_of(801, 600));
    EXPECT_NE(form_answer(dir.path(), shots, true)["draft"]["screenshot"]["token"], token);
    fs::remove(dir / std::string(kDraftPicture));
    // The draft still says it has a screenshot, but without the file the form must not offer one.
    EXPECT_TRUE(form_answer(dir.path(), shots, true)["draft"]["screenshot"].is_null());

    // Spaces and a no-break space count as blank, so the form shows no draft at all.
    d.text = "   \u00A0";
    ASSERT_TRUE(save_draft(dir.path(), d, std::nullopt));
    EXPECT_TRUE(form_answer(dir.path(), shots, true)["draft"].is_null());
}

// The latest capture and the draft's picture are held separately: a new capture pushes out the
// earlier capture and leaves the draft's picture alone.
TEST(FeedbackDraft, ADraftTokenOutlivesANewCaptureWhileTheReplacedOneIsGone) {
    Screenshots shots;
    auto old_latest = *make_screenshot(jpeg_of(10, 10));
    shots.set_latest(old_latest);
    auto draft_bytes = jpeg_of(20, 20);
    auto draft = *shots.follow_draft_picture(draft_bytes);
    shots.set_latest(*make_screenshot(jpeg_of(30, 30)));
    EXPECT_TRUE(shots.find(draft.token));
    EXPECT_FALSE(shots.find(old_latest.token));
    // An empty token must not match anything, as a form uses it to say that no screenshot is
    // wanted.
    EXPECT_FALSE(shots.find(""));
}

TEST(FeedbackForm, ChecksTheFormInOrder) {
    Screenshots shots;
    auto held = *make_screenshot(jpeg_of(10, 10));
    shots.set_latest(held);
    struct Case {
        SendForm form;
        std::string refusal;  // empty: accepted
    };
    // The fourth value, the diagnostics box, is false throughout, as these checks don't turn on
    // it.
    auto form = [](std::optional<std::string> kind, std::string text, std::optional<std::string> name = {},
                   std::optional<std::string> shot = {}) {
        return SendForm{kind, text, name, false, shot};
    };
    // Each of these characters counts as two towards the limit, as in UTF-16: 2500 make exactly
    // 5000 and pass, and one more makes 5002.
    std::string astral;
    for (int i = 0; i < 2500; ++i) astral += "\U0001F600";
    // 7500 characters as typed, but each CR LF pair is counted as one line break, which leaves
    // 5000 and passes.
    std::string crlf;
    for (int i = 0; i < 2500; ++i) crlf += "a\r\n";
    // Kinds are neither trimmed nor matched without case. Zero-width characters don't count as
    // text, though a single letter among them does. U+2028 is a line break too, so a name can't
    // hold it. An unknown token is refused, while an empty one means no screenshot.
    const Case cases[] = {
        {form("Bug", "x"), "Pick Bug, Idea or Other"},
        {form(" bug", "x"), "Pick Bug, Idea or Other"},
        {form(std::nullopt, "x"), "Pick Bug, Idea or Other"},
        {form("bug", "\n\n\n\u200B\uFEFF"), "Write what it's about first"},
        {form("bug", "\n\n\n\u200Bk\uFEFF"), ""},
        {form("bug", ""), "Write what it's about first"},
        {form("bug", std::string(5000, 'a')), ""},
        {form("bug", std::string(5001, 'a')), "The text is longer than 5000 characters"},
        {form("bug", astral), ""},
        {form("bug", astral + "\U0001F600"), "The text is longer than 5000 characters"},
        {form("bug", crlf), ""},
        {form("idea", "x", std::string(60, 'n')), ""},
        {form("idea", "x", std::string(61, 'n')), "The name is longer than 60 characters"},
        {form("idea", "x", "a\u2028b"), "The name must be one line"},
        {form("other", "x", "x", held.token), ""},
        {form("other", "x", "x", "0123456789abcdef0123456789abcdef"),
         "The screenshot isn't there any more: open Feedback again, or untick Include screenshot"},
        {form("other", "x", "x", ""), ""},
    };
    for (const auto& k : cases) {
        const auto got = check_form(k.form, shots);
        if (k.refusal.empty()) {
            EXPECT_TRUE(got) << k.form.text.substr(0, 20) << ": " << got.error().sentence;
        } else {
            ASSERT_FALSE(got) << k.form.text.substr(0, 20);
            EXPECT_EQ(got.error().sentence, k.refusal);
        }
    }
    // The accepted form is the cleaned one: the name loses its outer spaces, and both CR LF and a
    // lone CR become a plain line break.
    auto trimmed = check_form(form("bug", "a\r\nb\rc", "  Gold  "), shots);
    EXPECT_EQ(trimmed->name, "Gold");
    EXPECT_EQ(trimmed->text, "a\nb\nc");
}

// The limit applies to the post without its picture. A report starts from a budget of 49,152
// bytes, which falls by a quarter at a time while the escaped JSON is still too long.
TEST(FeedbackBody, TheReportIsShortenedUntilThePostFitsAndTheScreenshotComesOnTop) {
    SendJob job;
    job.text = "hello";
    // Parts that aren't there leave their key out altogether instead of sending null or an empty
    // string.
    EXPECT_EQ(feedback_body(job, std::nullopt), R"({"app":"1.7.1","kind":"bug","text":"hello"})");
    EXPECT_EQ(json::parse(feedback_body(job, std::string(30'000, 'd')))["diagnostics"].get<std::string>().size(),
              30'000u);
    EXPECT_EQ(json::parse(feedback_body(job, std::string(60'000, 'd')))["diagnostics"].get<std::string>().size(),
              49'152u);
    const auto escaped = feedback_body(job, std::string(100'000, '\n'));
    EXPECT_LE(escaped.size(), kPostLimit);
    // Line breaks take two bytes each in JSON: the budget fell to 27,648 bytes before the post fitted.
    const auto kept = json::parse(escaped)["diagnostics"].get<std::string>().size();
    EXPECT_LE(kept, 27'648u);
    // The budgets go 49,152, 36,864, 27,648, 20,736. At two bytes a break, 36,864 breaks take
    // 73,728 bytes and don't fit, while 27,648 take 55,296 and do; more than 20,736 kept shows
    // that no further cut was made.
    EXPECT_GT(kept, 20'736u);
    job.screenshot = Screenshot{"t", std::make_shared<const std::string>(std::string(10, 'j')), 1, 1};
    job.name = "Gold";
    const auto with_picture = json::parse(feedback_body(job, std::nullopt));
    // Ten bytes are three groups of three and one left over: 3 x 4 characters, then "ag" and two
    // padding signs, 16 in all.
    EXPECT_EQ(with_picture["screenshot"], "ampqampqampqag==");
    EXPECT_EQ(with_picture["name"], "Gold");
    EXPECT_EQ(to_base64(std::string(10, '\0')).size(), 16u);
}

TEST(FeedbackAnswer, TheSitesAnswerGivesTheOutcome) {
    struct Case {
        long status;
        std::optional<std::string> retry_after;
        std::string body;
        std::string code;  // empty: success
        // For a success this holds the feedback number expected back, not a sentence.
        std::string message;
        std::optional<std::uint64_t> wait;
    };
    // The code steers the form and the sentence is shown to the user. A site message is used for
    // 400 and 413, trimmed and given a full stop unless it ends in a mark of its own; for 422 it
    // is ignored. For 429 the header's wait wins over the body's, and a date in the header falls
    // back to the body. "disabled" has to match in case, and then the wait is left out even if the
    // header has one.
    const Case cases[] = {
        {201, {}, R"({"id":"F123"})", "", "F123", {}},
        {200,
         {},
         R"({"id":""})",
         "server",
         "The site's answer had no feedback number; try again later. Your feedback is kept.",
         {}},
        {200,
         {},
         "<html>",
         "server",
         "The site's answer had no feedback number; try again later. Your feedback is kept.",
         {}},
        {413,
         {},
         "",
         "refused",
         "The site refused the feedback (413). Your feedback is kept: change it and send it again.",
         {}},
        {413,
         {},
         R"({"message":"  Too long  "})",
         "refused",
         "Too long. Your feedback is kept: change it and send it again.",
         {}},
        {400,
         {},
         R"({"message":"Really?"})",
         "refused",
         "Really? Your feedback is kept: change it and send it again.",
         {}},
        {404,
         {},
         "",
         "not_yet",
         "The site doesn't take feedback yet. Your feedback is kept: send it again once the site is updated.",
         {}},
        {429, "120", R"({"retryAfter":30})", "limited",
         "The site takes only a few at a time; try again later. Your feedback is kept.", 120},
        {429, "Wed, 21 Oct 2015 07:28:00 GMT", R"({"retryAfter":30})", "limited",
         "The site takes only a few at a time; try again later. Your feedback is kept.", 30},
        {429, {}, "", "limited", "The site takes only a few at a time; try again later. Your feedback is kept.", {}},
        {503,
         "120",
         R"({"error":"disabled"})",
         "off",
         "Feedback is switched off on the site right now. Your feedback is kept.",
         {}},
        {503,
         {},
         R"({"error":"Disabled"})",
         "server",
         "The site answered 503; try again later. Your feedback is kept.",
         {}},
        {507,
         {},
         "",
         "full",
         "The site has too much feedback waiting to be read. Your feedback is kept: try again in a few days.",
         {}},
        {422,
         {},
         R"({"message":"no"})",
         "server",
         "The site answered 422; try again later. Your feedback is kept.",
         {}},
    };
    for (const auto& k : cases) {
        const auto got = judge_answer(k.status, k.retry_after, k.body);
        if (k.code.empty()) {
            ASSERT_TRUE(got) << k.status;
            EXPECT_EQ(*got, k.message);
            continue;
        }
        ASSERT_FALSE(got) << k.status << " " << k.body;
        EXPECT_EQ(got.error().code, k.code) << k.status << " " << k.body;
        EXPECT_EQ(got.error().message, k.message);
        EXPECT_EQ(got.error().retry_after, k.wait) << k.status;
    }
    // Outer spaces and a plus sign are accepted. A negative, a fraction or a number too large
    // gives no wait instead of a wrong one.
    EXPECT_EQ(retry_after_seconds(" +7 "), 7u);
    EXPECT_EQ(retry_after_seconds("-7"), std::nullopt);
    EXPECT_EQ(retry_after_seconds("1.5"), std::nullopt);
    EXPECT_EQ(retry_after_seconds("99999999999999999999999"), std::nullopt);
}

// A page whose pictures come out `side` pixels long at scale 1 and `bytes_at(side, quality)` long.
struct FakePage {
    double side = 1280;
    std::function<std::size_t(double side, int quality)> bytes_at = [](double, int) { return std::size_t{1000}; };
    // The scale and quality of each picture taken, in order, so tests can check the attempts as
    // well as the result.
    std::vector<std::pair<double, int>> asked;

    // The function keeps a pointer to this page and writes to its list, so the page has to outlive
    // it.
    TakeJpeg take() {
        return [this](double scale, int quality) -> Result<std::string> {
            asked.emplace_back(scale, quality);
            const auto px = static_cast<std::uint32_t>(std::lround(side * scale));
            // The byte count is worked out from the scaled side, so a page can be too heavy when
            // large and fit once it is smaller.
            return jpeg_of(px, px / 2, bytes_at(px, quality));
        };
    }
};

// Two limits are at work: the longer side, 1600 pixels, and the bytes, 163,840. Too many pixels
// change the scale at once; too many bytes lower the quality first and the scale after that.
TEST(FeedbackCapture, ThePicturesAreMadeSmallerUntilOneFits) {
    ManualClock clock;
    FakePage wide;
    // The picture comes out longer than the 1280 the request promises, so the first scale of 1 is
    // too large and has to be corrected from the real size.
    wide.side = 1700;
    const CaptureRequest hd{1280, 720, 1.0};
    ASSERT_TRUE(shrink_to_fit(hd, wide.take(), clock.deadline_in(std::chrono::milliseconds(kCaptureTimeMs))));
    ASSERT_EQ(wide.asked.size(), 2u);
    EXPECT_EQ(wide.asked[0], std::make_pair(1.0, 80));
    // The extra 0.995 leaves room for rounding: 1700 x 1600 / 1700 x 0.995 = 1592 pixels, clear of
    // the limit.
    EXPECT_DOUBLE_EQ(wide.asked[1].first, 1600.0 / 1700.0 * 0.995);
    // The screen's own scale counts: 2560 x 1.5 = 3840 pixels, which are brought down to 1600.
    EXPECT_DOUBLE_EQ(first_scale({2560, 1440, 1.5}), 1600.0 / 3840.0);

    FakePage heavy;
    heavy.bytes_at = [](double side, int) { return side > 1000 ? std::size_t{200'000} : std::size_t{1000}; };
    ASSERT_TRUE(shrink_to_fit(hd, heavy.take(), clock.deadline_in(std::chrono::milliseconds(kCaptureTimeMs))));
    // At 1280 pixels each quality from 80 down to 50 gives 200,000 bytes. Then 1280 x 0.75 = 960
    // pixels, taken at quality 70, gives 1,000 bytes and ends the search.
    const std::vector<std::pair<double, int>> tried{{1.0, 80}, {1.0, 70}, {1.0, 60}, {1.0, 50}, {0.75, 70}};
    EXPECT_EQ(heavy.asked, tried);

    FakePage small;
    small.side = 520;
    small.bytes_at = [](double, int) { return std::size_t{200'000}; };
    auto refused = shrink_to_fit({520, 300, 1.0}, small.take(), clock.deadline_in(std::chrono::milliseconds(kCaptureTimeMs)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "it couldn't be made small enough to send");
    // The four qualities are tried at full size. The next scale would make 520 x 0.75 = 390
    // pixels, and that copy isn't asked for.
    EXPECT_EQ(small.asked.size(), 4u);

    FakePage slow;
    auto late = shrink_to_fit(
        hd,
        [&](double, int) -> Result<std::string> {
            // The time passes while the picture is taken. At 2000 pixels it would need another
            // try, which the deadline no longer allows.
            clock.advance(kCaptureTimeMs);
            return jpeg_of(2000, 1000);
        },
        clock.deadline_in(std::chrono::milliseconds(kCaptureTimeMs)));
    EXPECT_EQ(late.error().message, "it took too long");
    // The page's own picture took the time already: no smaller copy is started.
    const auto spent = clock.deadline_in(std::chrono::milliseconds(kCaptureTimeMs));
    clock.advance(kCaptureTimeMs);
    FakePage after_slow_page;
    EXPECT_EQ(shrink_to_fit(hd, after_slow_page.take(), spent).error().message, "it took too long");
    EXPECT_TRUE(after_slow_page.asked.empty());
    // The sizes come from the page, so they are checked before use. Half a pixel, 20000.5 pixels
    // and scales of 0.1 and 8.5 are refused; 20000 and 8 themselves still pass.
    EXPECT_FALSE(page_size_ok({0.5, 10, 1}));
    EXPECT_FALSE(page_size_ok({20000.5, 10, 1}));
    EXPECT_FALSE(page_size_ok({100, 10, 0.1}));
    EXPECT_FALSE(page_size_ok({100, 10, 8.5}));
    EXPECT_TRUE(page_size_ok({20000, 10, 8}));
}

class FeedbackSendTest : public ::testing::Test {
protected:
    // The order counts here too: the site, the app and sources() use the folder, and feedback is
    // built last because it takes the app.
    testing::TempDir dir;
    testing::FakeSite site{dir.path()};
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "recordings", dir / "clips");
    std::size_t log_mark = testing::read_text(testing::process_log()).size();
    testing::ScopedEnv ca{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};
    Feedback feedback{app, sources(), SystemClock::instance()};

    diagnostics::ReportSources sources() const {
        diagnostics::ReportSources s;
        s.data_dir = dir / "data";
        // Long and made of line breaks, so a job with diagnostics can't be posted without
        // shortening them.
        s.diagnostics_text = [] { return std::string(100'000, '\n'); };
        return s;
    }
    std::string log() const { return testing::read_text(testing::process_log()).substr(log_mark); }
    void answer(int status, const std::string& body, json headers = json::object()) {
        site.set_routes(json::array({{{"method", "POST"},
                                      {"path", "/api/feedback"},
                                      {"status", status},
                                      {"body", body},
                                      {"headers", headers},
                                      {"content_type", "application/json"}}}));
    }
    // The picture is put into the store as well as the job, so a test can see whether a send
    // removes it from there.
    SendJob job(bool with_picture) {
        SendJob j;
        j.text = "The clip had no sound";
        j.diagnostics = true;
        if (with_picture) {
            auto shot = *make_screenshot(jpeg_of(100, 50));
            feedback.screenshots().set_latest(shot);
            j.screenshot = shot;
        }
        return j;
    }
};

TEST_F(FeedbackSendTest, ASentFormClearsTheDraftAndBothPictures) {
    answer(201, R"({"id":"F1"})");
    auto j = job(true);
    ASSERT_TRUE(save_draft(app->data_dir, Draft{}, std::nullopt));
    const auto sent = feedback.send_feedback(j, site.origin());
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(*sent, "F1");
    EXPECT_FALSE(fs::exists(app->data_dir / std::string(kDraftFile)));
    // The job shares ownership of the bytes, so they can still be compared below after the store
    // has let go of them.
    EXPECT_FALSE(feedback.screenshots().find(j.screenshot->token));
    EXPECT_NE(log().find("Feedback sent (id F1)"), std::string::npos);
    const auto posts = site.requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0]["headers"].contains("X-Install-Id"));
    auto body = json::parse(posts[0]["body"].get<std::string>());
    EXPECT_EQ(body["screenshot"], to_base64(*j.screenshot->jpeg));
    // The picture comes on top of the limit, so it is taken out before the rest is measured.
    body.erase("screenshot");
    EXPECT_LE(body.dump().size(), kPostLimit);
}

TEST_F(FeedbackSendTest, ALimitedSendIsKeptAsTheDraftWithItsWait) {
    // The body names no wait, so the 120 has to come from the header.
    answer(429, "{}", {{"Retry-After", "120"}});
    auto j = job(true);
    const auto sent = feedback.send_feedback(j, site.origin());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, "limited");
    EXPECT_EQ(sent.error().retry_after, 120u);
    const auto draft = parse_draft(testing::read_text(app->data_dir / std::string(kDraftFile)));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->text, j.text);
    EXPECT_TRUE(draft->screenshot);
    EXPECT_EQ(draft->error, sent.error().message);
    // The picture is kept byte for byte next to the draft, which itself just notes that there is
    // one.
    EXPECT_EQ(testing::read_text(app->data_dir / std::string(kDraftPicture)), *j.screenshot->jpeg);
    EXPECT_NE(log().find("Couldn't send feedback (limited); it's kept to send again"), std::string::npos);
}

TEST_F(FeedbackSendTest, AnUnreachableSiteIsOfflineAndAReadOnlyDataFolderIsLogged) {
    const auto sent = feedback.send_feedback(job(false), "https://127.0.0.1:1");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, "offline");
    EXPECT_TRUE(sent.error().message.starts_with("Couldn't reach the site: ")) << sent.error().message;
    EXPECT_TRUE(sent.error().message.ends_with(". Your feedback is kept: send it again later."));
    EXPECT_TRUE(fs::exists(app->data_dir / std::string(kDraftFile)));

    // A file where the data folder should be stands for a drive the draft can't be written to.
    auto blocked = std::make_shared<state::AppState>(dir / "file", state::Config::defaults(), dir / "r", dir / "c");
    testing::write_text(dir / "file", "x");
    Feedback stuck(blocked, sources(), SystemClock::instance());
    answer(503, R"({"error":"disabled"})");
    const auto off = stuck.send_feedback(job(false), site.origin());
    // Failing to store the draft must not hide why the send failed: the code is still the site's,
    // and the log tells both.
    EXPECT_EQ(off.error().code, "off");
    EXPECT_NE(log().find("Couldn't send feedback (off), nor keep it: "), std::string::npos) << log();
}

// The caller claims the sending slot and start_send runs under that claim, so the two calls go in
// this order. The slot is free again by the time the future gives its result, which the last claim
// shows.
TEST_F(FeedbackSendTest, OnlyOneSendRunsAtATime) {
    EXPECT_TRUE(feedback.claim_sending());
    EXPECT_FALSE(feedback.claim_sending());
    answer(201, R"({"id":"F2"})");
    auto outcome = feedback.start_send(job(false), site.origin()).get();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE(feedback.claim_sending());
}

}  // namespace
}  // namespace tickreel::feedback
