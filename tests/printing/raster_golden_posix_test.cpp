// Raster receipt lines against golden pictures drawn with HarfBuzz, FreeType and the Noto fonts
// of Debian's fonts-noto-core. Glyph pictures depend on the exact font files and library
// versions (tests/printing/raster_goldens/README.md lists them), so the comparison is exact and
// the fonts each text is drawn with are checked first. Set QUILLBARROW_WRITE_GOLDENS=1 to write
// the pictures anew (scripts/regenerate-raster-goldens).

#include <freetype/freetype.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "platform/environment.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/documents/escpos_commands.hpp"
#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/qr_symbol.hpp"
#include "printing/drawing/text_rasterizer.hpp"
#include "support/escpos_pictures.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

const std::filesystem::path GOLDENS =
    std::filesystem::path(QUILLBARROW_TEST_SOURCE_DIR) / "tests" / "printing" / "raster_goldens";

// Devanagari with conjuncts (क्ष, त्र, स्प) and vowel signs before, above and below their
// letters; Tamil with a vowel sign on both sides (கொ) and the pulli; Latin with accents.
constexpr const char* SHOP = "शर्मा किराना";
constexpr const char* DEVANAGARI = "क्षत्रिय स्पेशल थाली कुछ";
constexpr const char* TAMIL = "தமிழ் கொத்து";
constexpr const char* LATIN = "Crème brûlée Müller ₹";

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

TEST(RasterGolden, TheTextsAreDrawnWithThePinnedFonts) {
    TextRasterizer& rasterizer = text_rasterizer();
    EXPECT_EQ(rasterizer.fonts_for(SHOP),
              std::vector<std::string>{"NotoSansDevanagari-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(DEVANAGARI),
              std::vector<std::string>{"NotoSansDevanagari-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(TAMIL), std::vector<std::string>{"NotoSansTamil-Regular.ttf"});
    EXPECT_EQ(rasterizer.fonts_for(LATIN), std::vector<std::string>{"NotoSans-Regular.ttf"});
    // A mixed line switches fonts only at its words.
    EXPECT_EQ(rasterizer.fonts_for("चाय 2 Chai"),
              (std::vector<std::string>{"NotoSansDevanagari-Regular.ttf", "NotoSans-Regular.ttf"}));
}

TEST(RasterGolden, ReceiptLinesAt32And48And64Columns) {
    const bool write = platform::environment_variable("QUILLBARROW_WRITE_GOLDENS").has_value();
    for (const char* paper_width : {"58", "80", "112"}) {
        SCOPED_TRACE(paper_width);
        const json::Value receipt = json::parse(
            std::string(R"({"shop_name": ")") + SHOP + R"(", "paper_width": ")" + paper_width +
            R"(", "items": [{"name": ")" + DEVANAGARI + R"(", "qty": 2, "price": 15},
                           {"name": ")" +
            TAMIL + R"(", "qty": 1, "price": 40},
                           {"name": ")" +
            LATIN + R"(", "qty": 3, "price": 120.5}]})");
        const MonoBitmap actual = stacked_pictures(escpos_receipt(receipt, {TextMode::raster}));
        ASSERT_GT(actual.height(), 0);
        const std::filesystem::path golden =
            GOLDENS / ("receipt_" + std::string(paper_width) + ".pbm");
        if (write) {
            std::ofstream(golden, std::ios::binary) << actual.to_pbm();
            continue;
        }
        const MonoBitmap expected = MonoBitmap::from_pbm(testing::read_file(golden));
        if (actual != expected) {
            const std::filesystem::path drawn =
                std::filesystem::temp_directory_path() /
                ("quillbarrow_receipt_" + std::string(paper_width) + ".pbm");
            std::ofstream(drawn, std::ios::binary) << actual.to_pbm();
            ADD_FAILURE() << golden.filename() << " differs from the pictures drawn here, kept in "
                          << drawn << "; this machine has " << versions()
                          << " (the goldens' versions are in raster_goldens/README.md)";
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
