#include "text/bounded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace {

namespace text = quillbarrow::text;

const std::string ELLIPSIS = "\xE2\x80\xA6";

TEST(Bounded, CutsOnlyLongTextAndNeverInsideACodePoint) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"", 10, "", "empty"},
        {"0123456789", 10, "0123456789", "exactly the bound"},
        {"0123456789a", 10, "0123456" + ELLIPSIS, "one byte over"},
        // "ab€€€": the second euro would end at byte 8, past the 7 left beside the mark.
        {"ab" + euro + euro + euro, 10, "ab" + euro + ELLIPSIS, "a code point at the cut"},
        {euro + euro + euro + euro, 10, euro + euro + ELLIPSIS, "code points that just fit"},
        // An ill-formed part is stepped over whole, as U+FFFD would stand for it.
        {"abcde\xF0\x9F\x98xyz", 10, "abcde" + ELLIPSIS, "a truncated sequence at the cut"},
        {"ab\xFF\xFF\xFFxyzuvw", 10, "ab\xFF\xFF\xFFxy" + ELLIPSIS, "stray bytes before the cut"},
        {"abcdef", 2, "", "no room even for the mark"},
        {"abcdef", 3, ELLIPSIS, "room for the mark alone"},
    };
    for (const Case& c : cases) {
        const std::string result = text::bounded(c.text, c.max_bytes);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_LE(result.size(), c.max_bytes) << c.what;
    }
}

TEST(Bounded, TenMebibytesOfTextFromOutsideKeepAKilobyteOfWholeCharacters) {
    std::string huge;
    while (huge.size() < 10 * 1024 * 1024) huge += "Fehler \xC3\xBC\xE2\x82\xAC ";
    const std::string result = text::bounded(huge);
    EXPECT_LE(result.size(), text::MAX_OUTSIDE_TEXT_BYTES);
    EXPECT_GT(result.size(), text::MAX_OUTSIDE_TEXT_BYTES - 4);
    EXPECT_TRUE(text::is_valid_utf8(result));
    EXPECT_EQ(result.substr(result.size() - 3), ELLIPSIS);
    EXPECT_EQ(huge.compare(0, result.size() - 3, result, 0, result.size() - 3), 0);
}

}  // namespace
