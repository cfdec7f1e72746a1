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

TEST(Graphemes, CrLfIsOneCluster) {
    EXPECT_EQ(grapheme_count("\r\nx"), 2u);
    EXPECT_EQ(grapheme_cut("\r\nx", 1), "\r\n");
}

}  // namespace
}  // namespace quillbarrow::text
