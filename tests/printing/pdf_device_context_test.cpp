// The PDF device context that CUPS systems print the A4 invoice with: its page, its fonts and
// what its documents hold, read back with poppler's tools.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/drawing/pdf_device_context.hpp"
#include "printing/drawing/svg_device_context.hpp"
#include "support/poppler.hpp"

namespace quillbarrow::printing {
namespace {

using quillbarrow::testing::pdf_text;
using quillbarrow::testing::pdf_words;
using quillbarrow::testing::PdfWord;
using quillbarrow::testing::poppler;
using ::testing::HasSubstr;

constexpr unsigned ONE_LINE = text_format::single_line | text_format::vertical_center;

TEST(PdfDeviceContext, IsAnA4PageOf600UnitsPerInch) {
    const auto context = make_pdf_device_context();
    EXPECT_EQ(context->device_caps(DeviceCap::horizontal_resolution), 4960);
    EXPECT_EQ(context->device_caps(DeviceCap::pixels_per_inch_x), 600);
    EXPECT_EQ(context->device_caps(DeviceCap::pixels_per_inch_y), 600);
    context->start_document("Quillbarrow A4 Invoice");
    context->start_page();
    context->end_page();
    context->end_document();
    const std::string info = poppler("pdfinfo", context->take_document());
    EXPECT_THAT(info, HasSubstr("Title:           Quillbarrow A4 Invoice\n"));
    EXPECT_THAT(info, HasSubstr("Pages:           1\n"));
    EXPECT_THAT(info, HasSubstr("Page size:       595.28 x 841.89 pts (A4)"));
}

// The layout is made for Arial's widths; the PDF must draw with a font that has them, or a
// value measured to fit its box would be clipped.
TEST(PdfDeviceContext, MeasuresTextAsArialDoes) {
    const auto pdf = make_pdf_device_context();
    SvgDeviceContext arial(SvgPage{4960, 7016, 600});
    for (const FontAttributes& attributes :
         {FontAttributes{-75, 400, "Arial"}, FontAttributes{-100, 700, "Arial"},
          FontAttributes{-150, 700, "Arial"}}) {
        const auto pdf_font = pdf->create_font(attributes);
        const auto arial_font = arial.create_font(attributes);
        for (const char* text : {"Rs 131,994.00", "1.23457e+06", "Taxable Value", "TOTAL",
                                 "Sharma & Sons General Store", "Caf\u00e9 \u2014 Men\u00fc"}) {
            SCOPED_TRACE(::testing::Message() << text << " at " << attributes.height);
            const int expected = arial.text_width(text, *arial_font);
            EXPECT_NEAR(pdf->text_width(text, *pdf_font), expected, 1);
        }
    }
}

TEST(PdfDeviceContext, DrawsTextAsGivenAndFindsFontsForOtherScripts) {
    const auto context = make_pdf_device_context();
    const auto font = context->create_font({-75, 400, "Arial"});
    context->start_document("Doc");
    context->start_page();
    context->select_font(*font);
    context->draw_text("Sharma & Sons && Co", {330, 300, 4630, 500}, text_format::left | ONE_LINE);
    context->draw_text("Tab\there", {330, 500, 4630, 700}, text_format::left | ONE_LINE);
    context->draw_text("\u0936\u0930\u094d\u092e\u093e \u0938\u094d\u091f\u094b\u0930",
                       {330, 700, 4630, 900}, text_format::left | ONE_LINE);
    context->restore_font();
    context->end_page();
    context->end_document();
    const std::string document = context->take_document();
    const std::string text = pdf_text(document);
    EXPECT_THAT(text, HasSubstr("Sharma & Sons && Co"));
    // A control character has no glyph: it shows as the replacement character.
    EXPECT_THAT(text, HasSubstr("Tab\ufffdhere"));
    // Shaped text stays text: its glyphs map back to the characters they were made from.
    EXPECT_THAT(text, HasSubstr("\u0936\u0930\u094d\u092e\u093e \u0938\u094d\u091f\u094b\u0930"));
    // Devanagari comes from a font that has it, not as empty boxes in Liberation Sans.
    EXPECT_THAT(poppler("pdffonts", document), HasSubstr("Devanagari"));
}

// Right-to-left words read from the right, their numbers from the left, and a line's direction
// comes from its first letter: a shop name in Arabic or Hebrew prints in the order it is read.
TEST(PdfDeviceContext, DrawsRightToLeftTextInTheOrderItIsRead) {
    struct Case {
        const char* text;
        std::vector<std::string> left_to_right;  // words or glyphs, as they stand on the line
    };
    const Case cases[] = {
        // An Arabic line: its number stands at its left end, its first letter at its right.
        {"\u0633\u0644\u0627\u0645 14", {"14", "\u0645", "\u0633"}},
        // A Latin line with an Arabic word and the number after it: the number joins the word.
        {"Rice \u0633\u0644\u0627\u0645 5 kg", {"Rice", "5", "\u0645", "\u0633", "kg"}},
        // An Arabic line ending in Latin: the Latin word stands at its left end, read left to
        // right.
        {"\u0633\u0644\u0627\u0645 5 kg", {"kg", "5", "\u0645", "\u0633"}},
        {"\u05e9\u05dc\u05d5\u05dd 14", {"14", "\u05dc", "\u05e9"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const auto context = make_pdf_device_context();
        const auto font = context->create_font({-75, 400, "Arial"});
        context->start_document("Doc");
        context->start_page();
        context->select_font(*font);
        context->draw_text(test.text, {330, 300, 4630, 500}, text_format::left | ONE_LINE);
        context->restore_font();
        context->end_page();
        context->end_document();
        const std::vector<PdfWord> words = pdf_words(context->take_document());
        double left = -1;
        for (const std::string& piece : test.left_to_right) {
            const auto found = std::find_if(words.begin(), words.end(), [&](const PdfWord& word) {
                return word.text == piece;
            });
            ASSERT_NE(found, words.end()) << piece;
            EXPECT_GT(found->left, left) << piece;
            left = found->left;
        }
    }
}

TEST(PdfDeviceContext, AnAbortedDocumentIsNotKept) {
    const auto context = make_pdf_device_context();
    context->start_document("Doc");
    context->start_page();
    context->abort_document();
    EXPECT_THROW(context->take_document(), std::runtime_error);
}

}  // namespace
}  // namespace quillbarrow::printing
