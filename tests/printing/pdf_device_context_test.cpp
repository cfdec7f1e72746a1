// The PDF device context that CUPS systems print the A4 invoice with: its page, its fonts and
// what its documents hold, read back with poppler's tools.

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "printing/documents/receipt_preview.hpp"
#include "printing/drawing/pdf_device_context.hpp"
#include "printing/drawing/svg_device_context.hpp"
#include "support/poppler.hpp"

namespace quillbarrow::printing {
namespace {

using quillbarrow::testing::pdf_page_text;
using quillbarrow::testing::pdf_text;
using quillbarrow::testing::pdf_words;
using quillbarrow::testing::PdfWord;
using quillbarrow::testing::poppler;
using ::testing::HasSubstr;

constexpr unsigned ONE_LINE = text_format::single_line | text_format::vertical_center;

TEST(PdfDeviceContext, IsAnA4PageOf600UnitsPerInch) {
    const auto context = make_pdf_device_context();
    EXPECT_EQ(context->device_caps(DeviceCap::horizontal_resolution), 4960);
    EXPECT_EQ(context->device_caps(DeviceCap::vertical_resolution), 7015);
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

// An invoice with three contact lines, a payment line and `count` items "Item 1" onwards.
json::Value invoice_with_items(int count) {
    json::Object receipt = json::parse(R"({
        "shop_name": "Sharma & Sons", "address": "12 MG Road, Pune", "phone": "020 2612 3456",
        "gstin": "27ABCDE1234F1Z5", "bill_id": "INV-0042", "created_at": "2026-12-20T18:45:10",
        "total": 3150.5, "payment_method": "UPI", "footer": "Thank you!"})")
                               .as_object();
    json::Array items;
    for (int i = 1; i <= count; ++i) {
        items.emplace_back(json::Object{{"name", "Item " + std::to_string(i)}, {"price", i}});
    }
    receipt.set("items", json::Value(std::move(items)));
    return json::Value(std::move(receipt));
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The invoice that CUPS prints, read back page by page: as many A4 pages as its items need,
// every item once and in order, the total once on the last page, and no word outside the
// margins.
TEST(PdfDeviceContext, DrawsALongInvoiceOnAsManyA4Pages) {
    const struct {
        int items;
        std::vector<int> per_page;
    } cases[] = {{35, {20, 15}}, {120, {20, 26, 26, 26, 21, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.items << " items");
        const std::string pdf = a4_invoice_pdf(invoice_with_items(c.items));
        const int pages = static_cast<int>(c.per_page.size());
        EXPECT_THAT(poppler("pdfinfo", pdf),
                    HasSubstr("Pages:           " + std::to_string(pages) + "\n"));

        static const std::regex item_name(R"(\bItem (\d+)\b)");
        int next_item = 1;
        for (int page = 1; page <= pages; ++page) {
            SCOPED_TRACE(::testing::Message() << "page " << page);
            const std::string text = pdf_page_text(pdf, page);
            int items = 0;
            for (std::sregex_iterator it(text.begin(), text.end(), item_name), end; it != end;
                 ++it) {
                EXPECT_EQ(std::stoi((*it)[1].str()), next_item++);
                ++items;
            }
            EXPECT_EQ(items, c.per_page[static_cast<std::size_t>(page - 1)]);
            const bool last = page == pages;
            EXPECT_EQ(
                occurrences(text, "Page " + std::to_string(page) + " of " + std::to_string(pages)),
                1);
            EXPECT_EQ(occurrences(text, "INV-0042"), 1);
            EXPECT_EQ(occurrences(text, "Item Description"), 1);
            EXPECT_EQ(occurrences(text, "TAX INVOICE"), page == 1 ? 1 : 0);
            EXPECT_EQ(occurrences(text, "TOTAL"), last ? 1 : 0);
            EXPECT_EQ(occurrences(text, "Rs 3,150.50"), last ? 1 : 0);
            EXPECT_EQ(occurrences(text, "Payment Method: UPI"), last ? 1 : 0);
            EXPECT_EQ(occurrences(text, "Thank you!"), last ? 1 : 0);
        }
        EXPECT_EQ(next_item, c.items + 1);

        // Margins of 330 units (39.6 pt) at the sides and 300 (36 pt) at the top and bottom.
        const double unit = 72.0 / 600;
        for (const PdfWord& word : quillbarrow::testing::pdf_words(pdf)) {
            EXPECT_TRUE(word.left >= 330 * unit && word.right <= (4960 - 330) * unit &&
                        word.top >= 300 * unit && word.bottom <= (7015 - 300) * unit)
                << word.text << " on page " << word.page << " at " << word.left << ", " << word.top;
        }
    }
}

}  // namespace
}  // namespace quillbarrow::printing
