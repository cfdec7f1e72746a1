// The GDI and Uniscribe rasterizer: right-to-left lines in the order the bidirectional
// algorithm gives, pictures tall enough for stacked marks, and characters no font of the chain
// draws, named with Uniscribe's script. Cases whose script no installed font draws (Wine finds
// the host's fonts; a bare prefix may have none for Hebrew or Thai) are skipped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/documents/raster_line.hpp"
#include "printing/drawing/text_rasterizer.hpp"
#include "printing/drawing/undrawn_text.hpp"
#include "support/ink_pieces.hpp"

namespace quillbarrow::printing {
namespace {

// As on POSIX (raster_golden_posix_test.cpp): Hebrew takes no joining forms, so the line shows
// the letters of the same line drawn left to right in the order they stand on paper.
TEST(GdiRasterizer, HebrewLinesStandOnPaperInTheOrderTheAlgorithmGives) {
    TextRasterizer& rasterizer = text_rasterizer();
    if (!rasterizer.undrawn("חלב").empty()) GTEST_SKIP() << "no font for Hebrew";
    const struct {
        const char* line;
        const char* on_paper;
    } cases[] = {
        {"חלב 500 מל", "למ 500 בלח"},
        {"2 חלב", "בלח 2"},
        {"2 x חלב", "2 x בלח"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MonoBitmap drawn(400, 40);
        rasterizer.draw(c.line, 10, 28, 1, drawn);
        MonoBitmap expected(400, 40);
        rasterizer.draw(std::string("\u202D") + c.on_paper + "\u202C", 10, 28, 1, expected);
        testing::expect_same_pieces(drawn, expected);
    }
}

TEST(GdiRasterizer, ThaiMarksKeepEveryDot) {
    TextRasterizer& rasterizer = text_rasterizer();
    const char* const thai = "ที่นี่";
    if (!rasterizer.undrawn(thai).empty()) GTEST_SKIP() << "no font for Thai";
    const LineField field{thai, 0, 30, FieldAlign::left};
    const std::vector<RasterLine> lines = raster_lines(rasterizer, {&field, 1}, 32, 1);
    ASSERT_EQ(lines.size(), 1u);
    MonoBitmap roomy(line_dots(32), 200);
    rasterizer.draw(thai, 0, 100, 1, roomy);
    EXPECT_EQ(testing::black_dots(lines[0].picture), testing::black_dots(roomy));
    EXPECT_GE(lines[0].picture.height(), RASTER_LINE_HEIGHT);
}

TEST(GdiRasterizer, CharactersNoFontOfTheChainHasAreNamedWithTheirScriptsLanguage) {
    TextRasterizer& rasterizer = text_rasterizer();
    // Tibetan is in no font of the chain; U+0378 is in no font at all.
    const std::vector<UndrawnCharacter> undrawn = rasterizer.undrawn("ཀཁ a\u200D\u0378");
    ASSERT_EQ(undrawn.size(), 3u);
    EXPECT_EQ(undrawn[0].code_point, U'\u0F40');
    EXPECT_EQ(undrawn[0].script, "Tibetan");
    EXPECT_EQ(undrawn[2].code_point, U'\u0378');
    EXPECT_EQ(undrawn[2].script, "");
    EXPECT_EQ(undrawn_warning(rasterizer, std::vector<std::string>{"ཀཁ ཀ", "\u0378"}),
              "no font draws: ཀཁ (Tibetan), \u0378 (symbols)");
}

}  // namespace
}  // namespace quillbarrow::printing
