#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace text = quillbarrow::text;

TEST(Utf8Validation, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
    struct Case {
        std::string bytes;
        bool valid;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"", true, "empty"},
        {"plain ASCII", true, "ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "two, three and four bytes"},
        {"\xEF\xBF\xBF", true, "U+FFFF"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {"\xED\x9F\xBF", true, "U+D7FF"},
        {"\xEE\x80\x80", true, "U+E000"},
        {"\xC0\x80", false, "overlong NUL"},
        {"\xC1\xBF", false, "overlong two bytes"},
        {"\xE0\x80\xAF", false, "overlong three bytes"},
        {"\xF0\x80\x80\xAF", false, "overlong four bytes"},
        {"\xED\xA0\x80", false, "high surrogate"},
        {"\xED\xBF\xBF", false, "low surrogate"},
        {"\xF4\x90\x80\x80", false, "past U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "F5 lead"},
        {"\xFF", false, "FF"},
        {"\x80", false, "lone continuation"},
        {"a\xE2\x82", false, "truncated at the end"},
        {"\xE2\x82"
         "a",
         false, "truncated before ASCII"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.what;
}

TEST(Utf8Lossy, OneReplacementPerMaximalIllFormedSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xE2\x82", fffd},
        {"\xE2\x82"
         "a",
         fffd + "a"},
        {"\xF0\x9F\x98", fffd},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", fffd + "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\x80\x80", fffd + fffd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::decode_lossy(c.bytes), c.expected);
        EXPECT_TRUE(text::is_valid_utf8(text::decode_lossy(c.bytes)));
    }
}

TEST(Utf8Encode, WritesEachLengthAndReplacesNonCharacters) {
    struct Case {
        char32_t code_point;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {U'A', "A"},
        {0x00E9, "\xC3\xA9"},
        {0x07FF, "\xDF\xBF"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        text::append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + c.expected) << static_cast<unsigned>(c.code_point);
    }
}

TEST(Utf8CodePoints, LengthAndCutCountCodePoints) {
    const std::string mixed = "h\xC3\xA9llo\xE2\x82\xAC\xF0\x9F\x98\x80";  // hello with é, €, 😀
    EXPECT_EQ(text::length(""), 0u);
    EXPECT_EQ(text::length(mixed), 7u);
    EXPECT_EQ(text::cut(mixed, 0), "");
    EXPECT_EQ(text::cut(mixed, 2), "h\xC3\xA9");
    EXPECT_EQ(text::cut(mixed, 6), "h\xC3\xA9llo\xE2\x82\xAC");
    EXPECT_EQ(text::cut(mixed, 7), mixed);
    EXPECT_EQ(text::cut(mixed, 100), mixed);

    std::vector<char32_t> code_points;
    text::for_each_code_point(mixed, [&](char32_t c) { code_points.push_back(c); });
    EXPECT_EQ(code_points, (std::vector<char32_t>{U'h', 0xE9, U'l', U'l', U'o', 0x20AC, 0x1F600}));
}

TEST(Utf8CodePoints, IllFormedInputNeverOverruns) {
    const std::string truncated = "ab\xF0\x9F";
    EXPECT_EQ(text::length(truncated), 3u);
    EXPECT_EQ(text::cut(truncated, 3), truncated);

    std::size_t pos = 2;
    EXPECT_EQ(text::next_code_point(truncated, pos), 0xFFFDu);
    EXPECT_EQ(pos, truncated.size());
}

TEST(Utf8Space, MatchesTheWhiteSpaceSet) {
    for (char32_t c :
         {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,  0x85,
          0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(text::is_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x7F, 0x84, 0x86, 0x180E, 0x1FFF, 0x200B,
                       0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001}) {
        EXPECT_FALSE(text::is_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceFromBothEndsOnly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"\xE3\x80\x80\xC2\xA0", ""},
        {"name", "name"},
        {"  Front Desk  ", "Front Desk"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\x1C\x1Dx\x1E\x1F", "x"},
        {"\xE3\x80\x80name\xC2\xA0", "name"},
        {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space stays
        {" caf\xC3\xA9 ", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::trim(c.input), c.expected) << c.input;
}

}  // namespace
