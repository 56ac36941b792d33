/*
 * Pins down how a JSON payload is pulled out of a request body, whether the body is the JSON
 * itself or a multipart form with a payload_json part. The lower-level helpers for header
 * parameters and byte search are tested on their own, and the whole path goes through payload(),
 * which folds result and error into one string. Many inputs are deliberately odd, so the expected
 * values record exactly how lenient the reader is.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/multipart.h"

namespace tickreel::server {
namespace {

using namespace std::string_literals;

// The prefix keeps a refusal from being mistaken for a payload, so one EXPECT_EQ covers both
// outcomes.
std::string payload(std::string_view content_type, std::string_view body) {
    const auto got = extract_payload_json(content_type, body);
    return got ? std::string(*got) : "REFUSED: " + std::string(got.error());
}

TEST(Multipart, HeaderParameters) {
    EXPECT_EQ(header_param("multipart/form-data; boundary=abc", "boundary"), "abc");
    EXPECT_EQ(header_param("multipart/form-data; BOUNDARY = \"abc\" ", "boundary"), "abc");
    EXPECT_EQ(header_param("form-data; name=\"payload_json\"; filename=x", "name"), "payload_json");
    // The parameter name must match as a whole: filename ends in "name" but is passed over.
    EXPECT_EQ(header_param("form-data; filename=x; name=y", "name"), "y");
    EXPECT_EQ(header_param("form-data; novalue; name=y", "name"), "y");
    // A lone quote is not a pair, so it is kept as the value; the pair on the next line is
    // stripped to an empty value, which still differs from a missing parameter.
    EXPECT_EQ(header_param("form-data; name=\"", "name"), "\"");
    EXPECT_EQ(header_param("form-data; name=\"\"", "name"), "");
    EXPECT_EQ(header_param("multipart/form-data", "boundary"), std::nullopt);
    EXPECT_EQ(header_param("multipart/form-data; charset=utf-8", "boundary"), std::nullopt);
}

TEST(Multipart, FindBytes) {
    EXPECT_EQ(find_bytes("abcabc", "bc", 0), 1u);
    // The result counts from the start of the text, not from the offset: searching from 2 finds
    // the second "bc" at 4.
    EXPECT_EQ(find_bytes("abcabc", "bc", 2), 4u);
    EXPECT_EQ(find_bytes("abcabc", "bc", 5), std::nullopt);
    EXPECT_EQ(find_bytes("abc", "c", 3), std::nullopt);
    // An offset beyond the end finds nothing and is no error.
    EXPECT_EQ(find_bytes("abc", "c", 9), std::nullopt);
    EXPECT_EQ(find_bytes("a\0b"s, "b", 0), 2u);
    EXPECT_EQ(find_bytes(std::string_view(), "b", 0), std::nullopt);
    EXPECT_EQ(find_bytes("ab", "abc", 0), std::nullopt);
}

TEST(Multipart, OtherMediaTypesAreTheWholeBody) {
    EXPECT_EQ(payload("application/json", "{\"type\":\"X\"}"), "{\"type\":\"X\"}");
    EXPECT_EQ(payload("", "[]"), "[]");
    // A boundary parameter has no effect unless the type is multipart/form-data.
    EXPECT_EQ(payload("text/plain; boundary=abc", "--abc"), "--abc");
}

TEST(Multipart, ThePayloadPartAfterAFilePart) {
    // The file part holds a line break, a zero byte and "--xy", one letter short of the delimiter,
    // and none of them may end it. The s suffix covers the joined literals and keeps the text from
    // stopping at the zero byte.
    const std::string body =
        "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n"
        "\x89PNG\r\n\x00\xff--xy\r\n"s
        "--xyz\r\ncontent-DISPOSITION: form-data; name=\"payload_json\"\r\n\r\n{\"type\":\"DEATH\"}\r\n--xyz--\r\n";
    EXPECT_EQ(payload("Multipart/Form-Data; boundary=\"xyz\"", body), "{\"type\":\"DEATH\"}");
}

TEST(Multipart, LineFeedOnlyPartsAndTrailingBreaks) {
    EXPECT_EQ(payload("multipart/form-data; boundary=b",
                      "--b\nContent-Disposition: form-data; name=payload_json\n\n{}\n--b--"),
              "{}");
    // Text before the first delimiter and a header line without a colon are skipped. Only one line
    // break is taken off the end, so "{}\r\r\n" leaves "{}\r".
    EXPECT_EQ(
        payload("multipart/form-data; boundary=b",
                "preamble\r\n--b\r\nX-Other\r\nContent-Disposition: form-data; name=payload_json\r\r\n\r\n{}\r\r\n--b"),
        "{}\r");
    EXPECT_EQ(
        payload("multipart/form-data; boundary=b", "--b\nContent-Disposition: form-data; name=payload_json\n\n{}--b"),
        "{}");
}

TEST(Multipart, Refusals) {
    const std::string part = "--b\r\nContent-Disposition: form-data; name=\"payload_json\"\r\n\r\n{}\r\n";
    const std::string refused_no_payload = "REFUSED: no payload_json in the multipart body";
    const std::string refused_no_boundary = "REFUSED: multipart body without a boundary";
    EXPECT_EQ(payload("multipart/form-data", part + "--b--"), refused_no_boundary);
    EXPECT_EQ(payload("multipart/form-data; charset=utf-8", part + "--b--"), refused_no_boundary);
    EXPECT_EQ(payload("multipart/form-data; boundary=b", "{}"), refused_no_payload);
    EXPECT_EQ(payload("multipart/form-data; boundary=b", part), refused_no_payload);  // never closed
    // The closing delimiter comes first, so the valid part behind it no longer counts.
    EXPECT_EQ(payload("multipart/form-data; boundary=b", "--b--\r\n" + part + "--b--"), refused_no_payload);
    EXPECT_EQ(payload("multipart/form-data; boundary=b",
                      "--b\r\nContent-Disposition: form-data; name=\"PAYLOAD_JSON\"\r\n\r\n{}\r\n--b--"),
              refused_no_payload);
    EXPECT_EQ(payload("multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=payload_json"),
              refused_no_payload);
}

TEST(Multipart, ContentTypeWithOtherBytesCountsAsEmpty) {
    EXPECT_EQ(content_type_text(std::nullopt), "");
    EXPECT_EQ(content_type_text("multipart/form-data;\tboundary=b"), "multipart/form-data;\tboundary=b");
    // A byte outside ASCII empties the whole value, and an empty type means the body is read as
    // plain JSON.
    EXPECT_EQ(content_type_text("multipart/form-data; boundary=\xc3\xa9"), "");
}

// A long boundary made to repeat nearly everywhere in the body must not make reading slow.
TEST(Multipart, AChosenBoundaryCannotMakeTheSearchQuadratic) {
    // The delimiter is 4000 dashes and an x, the body 4 MiB of dashes. Comparing afresh at each
    // position would match 4000 bytes before failing, close to 17 billion comparisons.
    const std::string boundary = std::string(3998, '-') + "x";
    const std::string body(4u << 20, '-');
    EXPECT_EQ(payload("multipart/form-data; boundary=" + boundary, body),
              "REFUSED: no payload_json in the multipart body");
}

}  // namespace
}  // namespace tickreel::server
