#include "text/graphemes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbarrow::text {
namespace {

TEST(Graphemes, MarksStayWithTheirLetters) {
    const struct {
        const char* text;
        std::size_t clusters;
        const char* first_two;  // grapheme_cut(text, 2)
    } cases[] = {
        {"", 0, ""},
        {"ab", 2, "ab"},
        {"e\u0301a", 2, "e\u0301a"},  // e + combining acute
        {"किताब", 3, "किता"},         // vowel sign i after ka, aa after ta
        {"कुछ", 2, "कुछ"},              // vowel sign u below
        {"கொடி", 2, "கொடி"},          // Tamil o sign: on both sides of its letter
        {"க்கா", 2, "க்கா"},            // pulli (virama) with its letter
        {"Mü\u0308", 2, "Mü\u0308"},  // precomposed ü, then a second diaeresis
        {"चाय Chai", 7, "चाय"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(grapheme_count(c.text), c.clusters);
        EXPECT_EQ(grapheme_cut(c.text, 2), c.first_two);
    }
    EXPECT_EQ(grapheme_cut("किताब", 0), "");
    EXPECT_EQ(grapheme_cut("किताब", 9), "किताब");
    EXPECT_EQ(grapheme_starts("aकि"), (std::vector<std::size_t>{0, 1}));
}

// A virama between consonants of the six scripts joins them into one cluster, whatever the
// platform's library says; anything else keeps its break.
TEST(Graphemes, AViramaBetweenConsonantsKeepsTheConjunctWhole) {
    const struct {
        const char* text;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"क्ष", {0}},                           // Devanagari ka, virama, ssa
        {"क्षमा", {0, 9}},                      // then ma with its vowel sign
        {"लस्सी", {0, 3}},                      // sa, virama, sa with its vowel sign
        {"स्त्र", {0}},                          // two linked pairs
        {"\u0915\u094D\u094D\u0937", {0}},     // two viramas in a row
        {"\u0915\u094D\u200D\u0937", {0}},     // a joiner after the virama (half form)
        {"a\u200Db", {0, 4}},                  // a joiner stays with what it follows
        {"\u0915\u093C\u094D\u0937", {0}},     // a nukta before the virama
        {"ক্ষ", {0}},                           // Bengali
        {"ક્ષ", {0}},                           // Gujarati
        {"କ୍ଷ", {0}},                           // Oriya
        {"క్ష", {0}},                           // Telugu
        {"ക്ഷ", {0}},                           // Malayalam
        {"क्a", {0, 6}},                        // no consonant after the virama
        {"क् ष", {0, 6, 7}},                    // a space ends the conjunct
        {"\u094D\u0915", {0, 3}},              // no consonant before the virama
        {"कष", {0, 3}},                        // no virama between
        {"\u0915\u093E\u0915", {0, 6}},        // a vowel sign, not a virama
        {"\u0915\u094D\u093E\u0937", {0, 9}},  // a vowel sign after the virama ends the sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(grapheme_starts(c.text), c.starts);
    }
    EXPECT_EQ(grapheme_cut("क्षमा", 1), "क्ष");
}

TEST(Graphemes, CrLfIsOneCluster) {
    EXPECT_EQ(grapheme_count("\r\nx"), 2u);
    EXPECT_EQ(grapheme_cut("\r\nx", 1), "\r\n");
}

}  // namespace
}  // namespace quillbarrow::text
