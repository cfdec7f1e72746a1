// Raster receipt lines against golden pictures drawn with HarfBuzz, FreeType, FriBidi and the
// Noto fonts of Debian's fonts-noto-core. The test's own fontconfig configuration holds only the
// font files below, so the machine's other fonts never take part; glyph pictures still depend
// on the exact font files and library versions (tests/printing/raster_goldens/README.md lists
// them), so the comparison is exact and the fonts each text is drawn with are checked first.
// Set QUILLBARROW_WRITE_GOLDENS=1 to write the pictures anew (scripts/regenerate-raster-goldens).

#include <freetype/freetype.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "platform/environment.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/documents/escpos_commands.hpp"
#include "printing/documents/raster_line.hpp"
#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/qr_symbol.hpp"
#include "printing/drawing/text_rasterizer.hpp"
#include "support/environment.hpp"
#include "support/escpos_pictures.hpp"
#include "support/ink_pieces.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fonts.hpp"

namespace quillbarrow::printing {
namespace {

const std::filesystem::path GOLDENS =
    std::filesystem::path(QUILLBARROW_TEST_SOURCE_DIR) / "tests" / "printing" / "raster_goldens";

const std::vector<std::string> PINNED_FONTS = {
    "NotoSans-Regular.ttf",       "NotoSansDevanagari-Regular.ttf", "NotoSansTamil-Regular.ttf",
    "NotoSansArabic-Regular.ttf", "NotoSansHebrew-Regular.ttf",     "NotoSansThai-Regular.ttf"};

// The pinned fonts, in place before anything is drawn: the shared rasterizer reads the
// configuration once.
class PinnedFonts : public ::testing::Environment {
public:
    void SetUp() override {
        fonts_ = std::make_unique<testing::TestFonts>(PINNED_FONTS);
        testing::set_environment_variable("FONTCONFIG_FILE", fonts_->config_file().string());
    }
    static const std::string& missing() { return fonts_->missing(); }

private:
    static inline std::unique_ptr<testing::TestFonts> fonts_;
};
const auto* const pinned_fonts = ::testing::AddGlobalTestEnvironment(new PinnedFonts);

#define SKIP_WITHOUT_PINNED_FONTS() \
    if (!PinnedFonts::missing().empty()) GTEST_SKIP() << PinnedFonts::missing()

// Devanagari with conjuncts (क्ष, त्र, स्प) and vowel signs before, above and below their
// letters; Tamil with a vowel sign on both sides (कொ) and the pulli; Latin with accents.
constexpr const char* SHOP = "शर्मा किराना";
constexpr const char* DEVANAGARI = "क्षत्रिय स्पेशल थाली कुछ";
constexpr const char* TAMIL = "தமிழ் கொத்து";
constexpr const char* LATIN = "Crème brûlée Müller ₹";

// Right-to-left item names with numbers, a decimal point, brackets and Arabic-Indic digits,
// in Arabic, Hebrew and Urdu; and Thai with tone marks stacked over vowel signs.
const std::vector<std::string> RIGHT_TO_LEFT = {"حليب 500 مل", "ماء 1.5 لتر", "قهوة (كبير)", "٢٤",
                                                "חלב 500 מל",  "מים (1.5 ל)", "دودھ 500 ملی"};
constexpr const char* THAI = "ที่นี่";

// Every picture of a stream, one under the other.
MonoBitmap stacked_pictures(const std::string& stream) {
    const std::vector<testing::StreamPicture> found = testing::stream_pictures(stream);
    int height = 0;
    for (const testing::StreamPicture& picture : found) height += picture.picture.height();
    MonoBitmap all(found.empty() ? 0 : found[0].picture.width(), height);
    int top = 0;
    for (const testing::StreamPicture& stream_picture : found) {
        const MonoBitmap& picture = stream_picture.picture;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.black(x, y)) all.set_black(x, top + y);
            }
        }
        top += picture.height();
    }
    return all;
}

std::string versions() {
    return std::string("HarfBuzz ") + hb_version_string() + ", FreeType " +
           std::to_string(FREETYPE_MAJOR) + "." + std::to_string(FREETYPE_MINOR) + "." +
           std::to_string(FREETYPE_PATCH);
}

// Compares the pictures with the golden file of that name, or writes it when asked to.
void expect_golden(const MonoBitmap& actual, const std::string& name) {
    ASSERT_GT(actual.height(), 0);
    const std::filesystem::path golden = GOLDENS / name;
    if (platform::environment_variable("QUILLBARROW_WRITE_GOLDENS")) {
        std::ofstream(golden, std::ios::binary) << actual.to_pbm();
        return;
    }
    const MonoBitmap expected = MonoBitmap::from_pbm(testing::read_file(golden));
    if (actual != expected) {
        const std::filesystem::path drawn =
            std::filesystem::temp_directory_path() / ("quillbarrow_" + name);
        std::ofstream(drawn, std::ios::binary) << actual.to_pbm();
        ADD_FAILURE() << name << " differs from the pictures drawn here, kept in " << drawn
                      << "; this machine has " << versions()
                      << " (the goldens' versions are in raster_goldens/README.md)";
    }
}

// A receipt of one item per name, at a paper width.
json::Value items_receipt(const std::vector<std::string>& names, const std::string& paper_width,
                          const std::string& shop_name = "") {
    json::Array items;
    for (const std::string& name : names) {
        items.emplace_back(json::Object{{"name", name}, {"qty", 1}, {"price", 12.5}});
    }
    return json::Object{
        {"shop_name", shop_name}, {"paper_width", paper_width}, {"items", std::move(items)}};
}

TEST(RasterGolden, TheTextsAreDrawnWithThePinnedFonts) {
    SKIP_WITHOUT_PINNED_FONTS();
    TextRasterizer& rasterizer = text_rasterizer();
    EXPECT_EQ(rasterizer.fonts_for(SHOP),
              std::vector<std::string>{"NotoSansDevanagari-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(DEVANAGARI),
              std::vector<std::string>{"NotoSansDevanagari-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(TAMIL), std::vector<std::string>{"NotoSansTamil-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(LATIN), std::vector<std::string>{"NotoSans-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(THAI), std::vector<std::string>{"NotoSansThai-Regular.ttf"});
    // A mixed line switches fonts only at its words; what a script's font lacks (Hebrew
    // digits, Arabic brackets) comes from the Latin font.
    EXPECT_EQ(rasterizer.fonts_for("चाय 2 Chai"),
              (std::vector<std::string>{"NotoSansDevanagari-Regular.ttf", "NotoSans-Regular.ttf"}));
    EXPECT_EQ(rasterizer.fonts_for("חלב 500 מל"),
              (std::vector<std::string>{"NotoSansHebrew-Regular.ttf", "NotoSans-Regular.ttf"}));
    EXPECT_EQ(rasterizer.fonts_for("قهوة (كبير)"),
              (std::vector<std::string>{"NotoSansArabic-Regular.ttf", "NotoSans-Regular.ttf"}));
    for (const std::string& text : RIGHT_TO_LEFT) EXPECT_TRUE(rasterizer.undrawn(text).empty());
}

TEST(RasterGolden, ReceiptLinesAt32And48And64Columns) {
    SKIP_WITHOUT_PINNED_FONTS();
    for (const char* paper_width : {"58", "80", "112"}) {
        SCOPED_TRACE(paper_width);
        const json::Value receipt = json::parse(
            std::string(R"({"shop_name": ")") + SHOP + R"(", "paper_width": ")" + paper_width +
            R"(", "items": [{"name": ")" + DEVANAGARI + R"(", "qty": 2, "price": 15},
                           {"name": ")" +
            TAMIL + R"(", "qty": 1, "price": 40},
                           {"name": ")" +
            LATIN + R"(", "qty": 3, "price": 120.5}]})");
        expect_golden(stacked_pictures(escpos_receipt(receipt, {TextMode::raster})),
                      "receipt_" + std::string(paper_width) + ".pbm");
    }
}

TEST(RasterGolden, RightToLeftLinesReadWithTheirNumbersLeftToRight) {
    SKIP_WITHOUT_PINNED_FONTS();
    expect_golden(
        stacked_pictures(escpos_receipt(items_receipt(RIGHT_TO_LEFT, "80"), {TextMode::raster})),
        "right_to_left_80.pbm");
}

TEST(RasterGolden, ThaiMarksStackedAboveTheLineKeepEveryDot) {
    SKIP_WITHOUT_PINNED_FONTS();
    expect_golden(
        stacked_pictures(escpos_receipt(items_receipt({THAI}, "58", THAI), {TextMode::raster})),
        "thai_58.pbm");
}

// Hebrew letters take no joining forms, so a line drawn in its reading order shows the same
// letters as the line drawn left to right in the order they stand on paper (a left-to-right
// override): the words in reverse, each spelt backwards, the numbers as they are. (A space
// may come from another font there, so the letters may stand a dot apart.)
TEST(RasterBidi, HebrewLinesStandOnPaperInTheOrderTheAlgorithmGives) {
    SKIP_WITHOUT_PINNED_FONTS();
    const struct {
        const char* line;
        const char* on_paper;  // left to right
    } cases[] = {
        {"חלב 500 מל", "למ 500 בלח"},
        {"מים 1.5 ליטר", "רטיל 1.5 םימ"},
        {"2 חלב", "בלח 2"},      // starting with a number: still a right-to-left paragraph
        {"2 x חלב", "2 x בלח"},  // a Latin letter first: a left-to-right paragraph
    };
    TextRasterizer& rasterizer = text_rasterizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MonoBitmap drawn(400, 40);
        rasterizer.draw(c.line, 10, 28, 1, drawn);
        MonoBitmap expected(400, 40);
        rasterizer.draw(std::string("\u202D") + c.on_paper + "\u202C", 10, 28, 1, expected);
        testing::expect_same_pieces(drawn, expected);
    }
}

// No dot a line's text draws is lost: the picture holds as many black dots as the same text
// drawn on a picture with room to spare, and a line of ordinary marks keeps its 34 rows with
// the baseline 24 rows down.
TEST(RasterLineHeight, PicturesGrowToHoldTheMarksTheirTextDraws) {
    SKIP_WITHOUT_PINNED_FONTS();
    const struct {
        const char* text;
        bool taller;
    } cases[] = {
        {THAI, true},   {"ญี่ปุ่น", true},          {"Ǻngström", false},
        {"चाय", false}, {"क्षत्रिय स्पेशल", false}, {"தமிழ் கொத்து", false},
    };
    TextRasterizer& rasterizer = text_rasterizer();
    for (const auto& c : cases) {
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(std::string(c.text) + " at scale " + std::to_string(scale));
            const LineField field{c.text, 0, 30, FieldAlign::left};
            const std::vector<RasterLine> lines = raster_lines(rasterizer, {&field, 1}, 32, scale);
            ASSERT_EQ(lines.size(), 1u);
            const MonoBitmap& picture = lines[0].picture;
            const std::string& shown = lines[0].text;  // what fits 30 columns

            MonoBitmap roomy(line_dots(32), 200 * scale);
            rasterizer.draw(shown, 0, 100 * scale, scale, roomy);
            EXPECT_EQ(testing::black_dots(picture), testing::black_dots(roomy));
            if (c.taller) {
                EXPECT_GT(picture.height(), RASTER_LINE_HEIGHT * scale);
                EXPECT_EQ(picture.inked_rows().first, 0);
            } else {
                EXPECT_EQ(picture.height(), RASTER_LINE_HEIGHT * scale);
                // The baseline where it always was: the ink's lowest row of a line without
                // descenders moves with it.
                MonoBitmap ordinary(line_dots(32), RASTER_LINE_HEIGHT * scale);
                rasterizer.draw(shown, 0, RASTER_BASELINE * scale, scale, ordinary);
                EXPECT_EQ(picture, ordinary);
            }
        }
    }
}

TEST(RasterQr, VersionsAgreeWithTheEncoderThePreviewUses) {
    for (std::size_t bytes = 1; bytes <= 800; ++bytes) {
        const std::optional<QrSymbol> symbol = qr_symbol(std::string(bytes, '\x80'));
        ASSERT_TRUE(symbol.has_value());
        ASSERT_EQ(symbol->size, 17 + 4 * escpos::qr_version(bytes)) << bytes << " bytes";
    }
}

}  // namespace
}  // namespace quillbarrow::printing
