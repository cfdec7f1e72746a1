#include "text/line_breaks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/graphemes.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::text {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Where each line may start, as the words that start there.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (const std::size_t at : line_break_opportunities(text)) {
        result.emplace_back(text.substr(start, at - start));
        start = at;
    }
    result.emplace_back(text.substr(start));
    return result;
}

TEST(LineBreaks, LinesBreakBetweenWordsAndNeverInsideOne) {
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {""}},
        {"Shree Ganesh  Store", {"Shree ", "Ganesh  ", "Store"}},
        {"INV-2026-000042", {"INV-2026-000042"}},  // no break between a hyphen and digits
        {"2026-12-20 18:05:09", {"2026-12-20 ", "18:05:09"}},
        {"Tea (large), 2.5 kg", {"Tea ", "(large), ", "2.5 ", "kg"}},
        {"\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd \u0bae\u0bb3\u0bbf\u0b95\u0bc8",
         {"\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd ", "\u0bae\u0bb3\u0bbf\u0b95\u0bc8"}},
        {"\u0926\u0941\u0915\u093e\u0928", {"\u0926\u0941\u0915\u093e\u0928"}},  // दुकान
        {"\u0936\u094d\u0930\u0940 \u0917\u0923\u0947\u0936",
         {"\u0936\u094d\u0930\u0940 ", "\u0917\u0923\u0947\u0936"}},
        {"\u0645\u062d\u0644 \u0627\u0644\u062d\u0644\u064a\u0628",
         {"\u0645\u062d\u0644 ", "\u0627\u0644\u062d\u0644\u064a\u0628"}},  // Arabic
        {"Chai \u091a\u093e\u092f", {"Chai ", "\u091a\u093e\u092f"}},       // across scripts
        {"\u8336\u5e97\u8001", {"\u8336", "\u5e97", "\u8001"}},             // between ideographs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pieces(c.text), c.pieces);
    }
}

std::vector<std::string> wrapped(std::string_view text, std::size_t columns) {
    std::vector<std::string> lines;
    wrap_lines(
        text, columns, [columns](std::string_view line) { return length(line) <= columns; },
        [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(WrapLines, EachLineIsAsLongAsFitsAndEndsAtABreak) {
    EXPECT_THAT(wrapped("Shree Ganesh Provision and General Store", 16),
                ElementsAre("Shree Ganesh", "Provision and", "General Store"));
    // A line that ends exactly at the width, the spaces after it on no line.
    EXPECT_THAT(wrapped("Shop No. 12, Ground Floor, Laxmi    Market", 32),
                ElementsAre("Shop No. 12, Ground Floor, Laxmi", "Market"));
    // A line that fits is left as it is, spaces and all.
    EXPECT_THAT(wrapped(" fits  ", 7), ElementsAre(" fits  "));
    EXPECT_THAT(wrapped("", 7), ElementsAre(""));
    // A word too long for any line is cut where the line is full.
    EXPECT_THAT(wrapped("Tea supercalifragilistic", 8),
                ElementsAre("Tea", "supercal", "ifragili", "stic"));
}

// The cut of a word too long for a line falls between grapheme clusters, whatever the fits
// measure counts: a vowel sign or virama never leaves its letter.
TEST(WrapLines, ALongWordIsCutBetweenClusters) {
    const std::string shop =
        "\u0926\u0941\u0915\u093e\u0928\u0915\u094d\u0937\u0947\u0924\u094d"
        "\u0930\u092e\u0941\u0915\u093e\u0928";  // one word of 8 clusters
    std::vector<std::string> lines;
    wrap_lines(
        shop, 64, [](std::string_view line) { return length(line) <= 5; },
        [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(length(line), 5u) << line;
        EXPECT_EQ(grapheme_cut(shop.substr(joined.size()), grapheme_count(line)), line);
        joined += line;
    }
    EXPECT_EQ(joined, shop);
}

// A long text without a single break costs in proportion to its length: lines are found in a
// window of the text, not in all of what remains.
TEST(WrapLines, AVeryLongWordIsCutIntoFullLines) {
    const std::vector<std::string> lines = wrapped(std::string(200000, 'x'), 32);
    EXPECT_EQ(lines.size(), 6250u);
    EXPECT_THAT(lines, Each(std::string(32, 'x')));
}

}  // namespace
}  // namespace quillbarrow::text
