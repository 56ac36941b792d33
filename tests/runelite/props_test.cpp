/*
 * Checks that the properties reader follows Java's rules and that an edit touches just the lines
 * of the key it sets. Parsing yields the text together with its entries, set changes both, and get
 * and to_map look keys up in the entries. A malformed escape comes back as an error.
 */
#include <gtest/gtest.h>

#include "runelite/props.h"

namespace tickreel::runelite_props {
namespace {

// A failed parse is recorded as a test failure and an empty file is returned, so the caller can go
// on without reading a value that isn't there.
PropsFile parsed(std::string_view text) {
    auto file = parse(text);
    EXPECT_TRUE(file.has_value()) << text;
    return file ? *file : PropsFile{};
}

std::string after_set(std::string_view text, std::string_view key, std::optional<std::string> value) {
    auto file = parsed(text);
    set(file, key, value);
    return file.text;
}

// With duplicate keys, a new value goes into the last one and nullopt removes both. In the last
// row the added line ends in \n like the file's first line, while the blank line that closes the
// continuation takes the \r beside it.
TEST(SettingsText, EditsKeepEveryOtherByte) {
    struct Case {
        std::string text, key;
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {"", "a", "1", "a=1\n"},
        {"a=1\nb=2", "c", "3", "a=1\nb=2\nc=3\n"},
        {"a=1\rb=2", "c", "3", "a=1\rb=2\rc=3\r"},
        {"a=1\r\nb=2\nc=3", "b", "5", "a=1\r\nb=5\nc=3"},
        {"a=1\r\nb=2\nc=3", "c", "4", "a=1\r\nb=2\nc=4"},
        {"k=1\nk=2\n", "k", "3", "k=1\nk=3\n"},
        {"k=1\nk=2\n", "k", std::nullopt, ""},
        {"#c\nx=a\\\n   b\ny=2\n", "x", "z", "#c\nx=z\ny=2\n"},
        {"#c\nx=a\\\n   b\ny=2\n", "x", std::nullopt, "#c\ny=2\n"},
        {"a=1\n", "my key", " lead", "a=1\nmy\\ key=\\ lead\n"},
        {"a=1\n", "p", "C:\\x", "a=1\np=C\\:\\\\x\n"},
        {"a=1\n", "n", "a b#é", "a=1\nn=a b\\#é\n"},
        // A last line that goes on into nothing is ended by an empty line before the new one.
        {"a=x\\", "c", "3", "a=x\\\n\nc=3\n"},
        {"a=x\\\r\n", "c", "3", "a=x\\\r\n\r\nc=3\r\n"},
        {"a=x\\\\\n", "c", "3", "a=x\\\\\nc=3\n"},
        {"a=1\nb=x\\\r", "c", "3", "a=1\nb=x\\\r\rc=3\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(after_set(c.text, c.key, c.value), c.expected) << c.text;
    auto file = parse("a=x\\").value();
    set(file, "c", "3");
    // Read from the entries that set left behind, not from a new parse. The value of a is still x
    // because the blank line took up the continuation.
    EXPECT_EQ(get(file.entries, "a"), "x");
    EXPECT_EQ(get(file.entries, "c"), "3");
}

TEST(SettingsText, ReadsKeysAndValuesAsJavaDoes) {
    struct Case {
        std::string text, key, value;
    } cases[] = {
        {"key   =   value  ", "key", "value  "},
        {"key value", "key", "value"},
        {"key : value", "key", "value"},
        {"key:value", "key", "value"},
        {"key", "key", ""},
        {"=x", "", "x"},
        {"a\\=b=c", "a=b", "c"},
        {"a\\\\=b", "a\\", "b"},
        {"my\\ key=v", "my key", "v"},
        {"x=1\\\n   # y", "x", "1# y"},
        {"x=a\\", "x", "a"},
        {"x=a\\\\\ny=b", "x", "a\\"},
        {"x=\\u0041", "x", "A"},
        {"x=\\uD83D\\uDE00", "x", "\U0001F600"},
        {"x=\\uD83D", "x", "\uFFFD"},
        {"x=Caf\\u00e9 Zo\xc3\xab", "x", "Café Zoë"},
    };
    for (const auto& c : cases) {
        auto file = parsed(c.text);
        EXPECT_EQ(get(file.entries, c.key), c.value) << c.text;
    }
    // Two backslashes make one literal backslash, so the line isn't continued and y is an entry of
    // its own.
    EXPECT_EQ(get(parsed("x=a\\\\\ny=b").entries, "y"), "b");
    EXPECT_EQ(get(parsed("k=1\nk=2\n").entries, "k"), "2");
}

TEST(SettingsText, CommentsBlankLinesAndMarks) {
    auto file = parsed("   # note\n!note\n\n\xef\xbb\xbf#x=1\n");
    // Comments and blank lines keep an entry without a key. The byte order mark isn't white space,
    // so the # after it belongs to a key instead of starting a comment.
    ASSERT_EQ(file.entries.size(), 4u);
    EXPECT_FALSE(file.entries[0].key);
    EXPECT_FALSE(file.entries[1].key);
    EXPECT_FALSE(file.entries[2].key);
    EXPECT_EQ(file.entries[3].key, "\xef\xbb\xbf#x");
}

TEST(SettingsText, BadUnicodeEscapesFail) {
    for (const char* text : {"x=\\u004", "x=\\u00G1"}) {
        auto file = parse(text);
        ASSERT_FALSE(file.has_value()) << text;
        EXPECT_EQ(file.error().message, "Malformed \\uxxxx encoding");
    }
}

TEST(SettingsText, WrittenValuesReadBackTheSame) {
    const std::string values[] = {"  two leading",    ":=#!", "back\\slash\\", "cr\rlf\ntab\t", "é",
                                  "\U0001F3AE emoji", ""};
    for (const auto& value : values) {
        for (const auto& key : {std::string("plain"), std::string(" odd key:=")}) {
            auto file = parsed("#head\n");
            set(file, key, value);
            // Parsed anew from the text, so the escapes that set wrote are tested and not just the
            // entries in memory.
            auto again = parsed(file.text);
            EXPECT_EQ(get(again.entries, key), value) << file.text;
        }
    }
}

TEST(SettingsText, MapKeepsTheLastValue) {
    auto map = to_map(parsed("a=1\n#c\na=2\nb=3\n").entries);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
}

}  // namespace
}  // namespace tickreel::runelite_props
