// Characters that no installed font draws, with a font configuration of the test's own that
// has Latin fonts only (Liberation, what a bare Debian system has): what the warning names, and
// a font installed meanwhile found without a restart.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printing/drawing/text_rasterizer.hpp"
#include "printing/drawing/undrawn_text.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fonts.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

using namespace std::chrono_literals;

class LatinFontsOnly : public ::testing::Test {
protected:
    testing::TestFonts fonts{{"LiberationSans-Regular.ttf"}};
    testing::ScopedEnv config{"FONTCONFIG_FILE", fonts.config_file().string()};

    void SetUp() override {
        if (!fonts.missing().empty()) GTEST_SKIP() << fonts.missing();
    }
    std::string warning(std::unique_ptr<TextRasterizer>& rasterizer,
                        const std::vector<std::string>& texts) {
        return undrawn_warning(*rasterizer, texts);
    }
};

TEST_F(LatinFontsOnly, TheWarningNamesEachUndrawnCharacterOnceByScript) {
    std::unique_ptr<TextRasterizer> rasterizer = make_text_rasterizer();
    std::string han;  // 30 different characters
    for (char32_t c = U'\u4E00'; c < U'\u4E00' + 30; ++c) {
        text::append_utf8(han, c);
    }
    const struct {
        std::vector<std::string> texts;
        std::string warning;
    } cases[] = {
        {{"Crème brûlée 2 × 15 €"}, ""},
        {{"தமிழ் காபி 2"}, "no font draws: தமிழ்காப (Tamil)"},
        // Scripts in the order they first appear, across the lines of a receipt.
        {{"चाय 2", "தமிழ்", "中文 चीनी"},
         "no font draws: चायीन (Devanagari), தமிழ் (Tamil), 中文 (Han)"},
        // Joiners and spaces of other scripts need no glyph; a snowman has no script.
        {{"क\u200D\u3000ष", "☃"}, "no font draws: कष (Devanagari), ☃ (symbols)"},
        {{han}, "no font draws: " + han.substr(0, 24 * 3) + "… (Han)"},
        {{"अ அ అ ಅ അ ක ཀ"},
         "no font draws: अ (Devanagari), அ (Tamil), అ (Telugu), ಅ (Kannada), അ (Malayalam), ක "
         "(Sinhala), …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.front());
        EXPECT_EQ(warning(rasterizer, c.texts), c.warning);
    }
    // What no font has is still drawn, as the Latin font's boxes.
    MonoBitmap picture(200, 34);
    rasterizer->draw("தமிழ்", 0, 24, 1, picture);
    EXPECT_GE(picture.inked_rows().first, 0);
}

TEST_F(LatinFontsOnly, AFontInstalledMeanwhileDrawsAfterTheNextLookAtTheFonts) {
    std::unique_ptr<TextRasterizer> looking = make_text_rasterizer(0ms);
    std::unique_ptr<TextRasterizer> waiting = make_text_rasterizer(1h);
    ASSERT_EQ(looking->undrawn("தமிழ்").size(), 5u);
    // fontconfig compares the font directory's time of change in whole seconds.
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(fonts.add("NotoSansTamil-Regular.ttf")) << "needs fonts-noto-core";

    EXPECT_TRUE(looking->undrawn("தமிழ்").empty());
    EXPECT_EQ(looking->fonts_for("தமிழ்"), std::vector<std::string>{"NotoSansTamil-Regular.ttf"});
    // Until its next look, a rasterizer keeps the fonts it has.
    EXPECT_EQ(waiting->undrawn("தமிழ்").size(), 5u);
}

}  // namespace
}  // namespace quillbarrow::printing
