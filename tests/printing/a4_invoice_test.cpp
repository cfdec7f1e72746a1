#include "printing/documents/a4_invoice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "support/recording_device_context.hpp"

namespace quillbarrow::printing {
namespace {

using testing::DeviceMetrics;
using testing::DrawnText;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::RecordingDeviceContextFactory;

// Draws the invoice on a context of `factory` and returns the failure's message, or "" when it
// drew.
std::string print(RecordingDeviceContextFactory& factory, const json::Value& receipt) {
    try {
        draw_a4_invoice(receipt, *factory.create("Counter 1"));
        return "";
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
}

// A name of `count` copies of one character (which may take several bytes).
std::string repeated(std::string_view character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
}

int height(const DrawnText& call) {
    return call.box.bottom - call.box.top;
}

const json::Value SHOP_RECEIPT = json::parse(R"({
    "shop_name": "Sharma & Sons",
    "address": "12 MG Road, Pune",
    "phone": "020 2612 3456",
    "gstin": "27ABCDE1234F1Z5",
    "bill_id": "INV-0042",
    "created_at": "2026-12-20T18:45:10.123Z",
    "items": [
        {"name": "Basmati Rice 5kg", "qty": 2, "price": 649.5},
        {"name": "", "qty": "1.5", "price": "1200"}
    ],
    "subtotal": 3099, "discount": 99, "taxable_value": 3000, "cgst": 75, "sgst": 75,
    "total": 3150.5,
    "payment_method": "UPI",
    "footer": "Thank you!"
})");

TEST(A4Invoice, DrawsTheWholeInvoiceCallByCall) {
    // 600 dpi with an odd page width, so that every column position is a truncated product.
    RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600});
    ASSERT_EQ(print(factory, SHOP_RECEIPT), "");

    const std::vector<std::string> expected = {
        R"(create "Counter 1")",
        "device_caps HORZRES",
        "device_caps LOGPIXELSX",
        "device_caps LOGPIXELSY",
        "create_font Arial -150 700",
        "create_font Arial -125 700",
        "create_font Arial -100 700",
        "create_font Arial -83 400",
        "create_font Arial -75 700",
        "create_font Arial -75 400",
        R"(start_document "Quillbarrow A4 Invoice")",
        "start_page",
        // Header.
        "select_font Arial -150 700",
        R"(draw_text "Sharma & Sons" 330 300 4631 630 center)",
        "select_font Arial -75 400",
        R"(draw_text "12 MG Road, Pune" 330 634 4631 838 center)",
        "select_font Arial -75 400",
        R"(draw_text "020 2612 3456" 330 838 4631 1042 center)",
        "select_font Arial -75 400",
        R"(draw_text "GSTIN: 27ABCDE1234F1Z5" 330 1042 4631 1246 center)",
        "move_to 330 1254",
        "line_to 4631 1254",
        "move_to 330 1256",
        "line_to 4631 1256",
        "select_font Arial -125 700",
        R"(draw_text "TAX INVOICE" 330 1268 4631 1598 center)",
        // Invoice data.
        "select_font Arial -75 700",
        R"(draw_text "Invoice No." 330 1606 1018 1876 left)",
        "select_font Arial -83 400",
        R"(draw_text "INV-0042" 1018 1606 2394 1876 left)",
        "select_font Arial -75 700",
        R"(draw_text "Date" 2824 1606 3254 1876 left)",
        "select_font Arial -83 400",
        R"(draw_text "2026-12-20 18:45:10" 3254 1606 4631 1876 right)",
        // Table heading.
        "move_to 330 1886",
        "line_to 4631 1886",
        "select_font Arial -75 700",
        R"(draw_text "Item Description" 336 1886 3332 2138 left)",
        "select_font Arial -75 700",
        R"(draw_text "Qty" 3340 1886 3719 2138 right)",
        "select_font Arial -75 700",
        R"(draw_text "Rate" 3727 1886 4149 2138 right)",
        "select_font Arial -75 700",
        R"(draw_text "Amount" 4157 1886 4625 2138 right)",
        "move_to 330 2138",
        "line_to 4631 2138",
        // Items.
        "select_font Arial -75 400",
        R"(draw_text "Basmati Rice 5kg" 336 2138 3332 2354 left)",
        "select_font Arial -75 400",
        R"(draw_text "2" 3340 2138 3719 2354 right)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 649.50" 3727 2138 4149 2354 right)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 1,299.00" 4157 2138 4625 2354 right)",
        "move_to 330 2354",
        "line_to 4631 2354",
        "select_font Arial -75 400",
        R"(draw_text "Item" 336 2354 3332 2570 left)",
        "select_font Arial -75 400",
        R"(draw_text "1.5" 3340 2354 3719 2570 right)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 1,200.00" 3727 2354 4149 2570 right)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 1,800.00" 4157 2354 4625 2570 right)",
        "move_to 330 2570",
        "line_to 4631 2570",
        // Summary.
        "select_font Arial -75 400",
        R"(draw_text "Subtotal" 2996 2586 3856 2802 left)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 3,099.00" 3856 2586 4631 2802 right)",
        "select_font Arial -75 400",
        R"(draw_text "Discount" 2996 2802 3856 3018 left)",
        "select_font Arial -75 400",
        R"(draw_text "Rs -99.00" 3856 2802 4631 3018 right)",
        "select_font Arial -75 400",
        R"(draw_text "Taxable Value" 2996 3018 3856 3234 left)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 3,000.00" 3856 3018 4631 3234 right)",
        "select_font Arial -75 400",
        R"(draw_text "CGST" 2996 3234 3856 3450 left)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 75.00" 3856 3234 4631 3450 right)",
        "select_font Arial -75 400",
        R"(draw_text "SGST" 2996 3450 3856 3666 left)",
        "select_font Arial -75 400",
        R"(draw_text "Rs 75.00" 3856 3450 4631 3666 right)",
        "move_to 330 3670",
        "line_to 4631 3670",
        "move_to 330 3672",
        "line_to 4631 3672",
        "select_font Arial -100 700",
        R"(draw_text "TOTAL" 2996 3678 3856 3966 left)",
        "select_font Arial -100 700",
        R"(draw_text "Rs 3,150.50" 3856 3678 4631 3966 right)",
        // Payment and footer.
        "select_font Arial -75 400",
        R"(draw_text "Payment Method: UPI" 330 3982 4631 4198 left)",
        "select_font Arial -75 400",
        R"(draw_text "Thank you!" 330 4226 4631 4442 center)",
        // The original font goes back before any font is released.
        "restore_font",
        "end_page",
        "end_document",
        "delete_font Arial -75 400",
        "delete_font Arial -75 700",
        "delete_font Arial -83 400",
        "delete_font Arial -100 700",
        "delete_font Arial -125 700",
        "delete_font Arial -150 700",
        "delete_context",
    };
    EXPECT_THAT(factory.calls(), ElementsAreArray(expected));
    EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
}

struct MetricsCase {
    DeviceMetrics device;
    int margin_x, margin_y;
    int title_h, small_h, row_h, meta_h, header_h, total_h;
    int font_9pt, font_10pt, font_18pt;
};

TEST(A4Invoice, DerivesMarginsRowHeightsAndFontsFromTheDevice) {
    const json::Value receipt = json::parse(R"({"address": "1 Road", "items": [{"name": "Tea"}]})");
    const MetricsCase cases[] = {
        {{4961, 600, 600}, 330, 300, 330, 204, 216, 270, 252, 288, 75, 83, 150},
        // Under the floors: ⌊72 × 0.55⌋ = 39 and ⌊72 × 0.5⌋ = 36 both give 40.
        {{595, 72, 72}, 40, 40, 39, 24, 26, 34, 30, 34, 9, 10, 18},
        // A device reporting 0 (or less than 72) is treated as 72 dpi.
        {{595, 0, 0}, 40, 40, 39, 24, 26, 34, 30, 34, 9, 10, 18},
        {{595, 50, 71}, 40, 40, 39, 24, 26, 34, 30, 34, 9, 10, 18},
        // Products that are not whole are truncated, never rounded.
        {{793, 96, 96}, 52, 48, 52, 32, 34, 43, 40, 46, 12, 13, 24},
        // Horizontal values follow LOGPIXELSX, heights and fonts LOGPIXELSY.
        {{2480, 300, 600}, 165, 300, 330, 204, 216, 270, 252, 288, 75, 83, 150},
        {{4961, 600, 300}, 330, 150, 165, 102, 108, 135, 126, 144, 37, 41, 75},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "device " << c.device.horizontal_resolution << " "
                     << c.device.pixels_per_inch_x << "x" << c.device.pixels_per_inch_y);
        RecordingDeviceContextFactory factory(c.device);
        ASSERT_EQ(print(factory, receipt), "");
        EXPECT_EQ(factory.count("device_caps"), 3);

        const DrawnText& shop = factory.drawn("Quillbarrow");
        EXPECT_EQ(shop.box.left, c.margin_x);
        EXPECT_EQ(shop.box.right, c.device.horizontal_resolution - c.margin_x);
        EXPECT_EQ(shop.box.top, c.margin_y);
        EXPECT_EQ(height(shop), c.title_h);
        EXPECT_EQ(shop.font.height, -c.font_18pt);
        EXPECT_EQ(height(factory.drawn("1 Road")), c.small_h);
        EXPECT_EQ(height(factory.drawn("Invoice No.")), c.meta_h);
        EXPECT_EQ(factory.drawn("\u2014").font.height, -c.font_10pt);
        EXPECT_EQ(height(factory.drawn("Item Description")), c.header_h);
        const DrawnText& item = factory.drawn("Tea");
        EXPECT_EQ(height(item), c.row_h);
        EXPECT_EQ(item.font.height, -c.font_9pt);
        EXPECT_EQ(height(factory.drawn("TOTAL")), c.total_h);
    }
}

TEST(A4Invoice, ShortensOnlyNamesLongerThan70CodePoints) {
    struct NameCase {
        std::string name;
        std::string drawn;
    };
    const NameCase cases[] = {
        {repeated("a", 70), repeated("a", 70)},
        {repeated("a", 71), repeated("a", 67) + "..."},
        // Counted in code points, not bytes.
        {repeated("\u00e9", 70), repeated("\u00e9", 70)},
        {repeated("\u20b9", 71), repeated("\u20b9", 67) + "..."},
        {"", "Item"},
        {"   ", "Item"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        json::Object item{{"name", c.name}};
        const json::Value receipt(json::Object{{"items", json::Array{json::Value(item)}}});
        RecordingDeviceContextFactory factory;
        ASSERT_EQ(print(factory, receipt), "");
        const DrawnText& name = factory.drawn(c.drawn);
        EXPECT_EQ(name.format, text_format::left | text_format::single_line |
                                   text_format::vertical_center | text_format::no_prefix);
    }
}

TEST(A4Invoice, ShowsMoneyWithRupeesGroupingAndTheNegatedDiscount) {
    const json::Value receipt = json::parse(R"({
        "items": [{"name": "Refund", "qty": -1, "price": 0},
                  {"name": "Gold", "qty": 1, "price": 1234567.891}],
        "subtotal": 999.999, "discount": 0, "taxable_value": "2.675", "cgst": -12.5,
        "total": 1e20})");
    RecordingDeviceContextFactory factory;
    ASSERT_EQ(print(factory, receipt), "");
    std::vector<std::string> money;
    for (const DrawnText& call : factory.drawn()) {
        if (call.text.starts_with("Rs ")) money.push_back(call.text);
    }
    EXPECT_THAT(money, ElementsAreArray<std::string>({
                           "Rs 0.00", "Rs -0.00",                 // refund row
                           "Rs 1,234,567.89", "Rs 1,234,567.89",  // gold row
                           "Rs 1,000.00",                         // subtotal
                           "Rs -0.00",                            // a zero discount
                           "Rs 2.67",                             // taxable value
                           "Rs -12.50",                           // cgst
                           "Rs 0.00",                             // sgst
                           "Rs 100,000,000,000,000,000,000.00",   // total
                       }));
}

TEST(A4Invoice, DrawsDashesForAMissingBillAndTimeAndKeepsOtherTextAsIs) {
    const json::Value receipt = json::parse(
        R"({"shop_name": "Caf\u00e9 \u20b9 & Co", "items": [{"name": "Salt && Pepper"}]})");
    RecordingDeviceContextFactory factory;
    ASSERT_EQ(print(factory, receipt), "");
    const DrawnText& bill = factory.drawn("\u2014");
    EXPECT_EQ(bill.format & text_format::right, 0u);
    int dashes = 0;
    for (const DrawnText& call : factory.drawn()) dashes += call.text == "\u2014" ? 1 : 0;
    EXPECT_EQ(dashes, 2);
    // Characters outside ASCII and ampersands reach DrawText unchanged, and DrawText is told to
    // draw "&" as it is rather than as the mark of an underlined letter: the thermal receipt of
    // the same payload prints it as it is too.
    EXPECT_NO_THROW(factory.drawn("Caf\u00e9 \u20b9 & Co"));
    EXPECT_NO_THROW(factory.drawn("Salt && Pepper"));
    EXPECT_NO_THROW(factory.drawn("Thank You, Visit Again."));
    for (const DrawnText& call : factory.drawn()) {
        EXPECT_NE(call.format & text_format::no_prefix, 0u) << call.text;
    }
}

// The rows of the table and the summary: draws that share a box's top, in drawing order.
std::vector<std::vector<DrawnText>> value_rows(const RecordingDeviceContextFactory& factory) {
    std::vector<std::vector<DrawnText>> rows;
    for (const DrawnText& call : factory.drawn()) {
        if (rows.empty() || rows.back().front().box.top != call.box.top) rows.emplace_back();
        rows.back().push_back(call);
    }
    // Rows with right-aligned values and a single leading text; not the title or invoice data.
    std::erase_if(rows, [](const std::vector<DrawnText>& row) {
        int leading = 0;
        int values = 0;
        for (const DrawnText& call : row) {
            ((call.format & text_format::right) != 0 ? values : leading) += 1;
            if ((call.format & text_format::center) != 0) return true;
        }
        return values == 0 || leading > 1;
    });
    return rows;
}

TEST(A4Invoice, ValuesWiderThanTheirColumnsAreNeverClipped) {
    const std::string long_name(70, 'W');
    const std::string receipts[] = {
        R"({"items": [{"name": "Gold chain", "qty": 10, "price": 13199.4}], "total": 131994})",
        R"({"items": [{"name": ")" + long_name +
            R"(", "qty": 1234567.5, "price": 123456789012.5}]})",
        R"({"items": [{"name": "Tea", "qty": 1, "price": 1e200}, {"name": "Cup", "qty": 3}]})",
        R"({"subtotal": 1e15, "discount": 1e40, "taxable_value": -1e25, "cgst": 1e300,
            "sgst": "-inf", "total": 123456789012345678})",
    };
    const DeviceMetrics devices[] = {
        {4961, 600, 600, 500},
        {595, 72, 72, 500},
        {2480, 300, 300, 700},
        {4961, 600, 600, 900},
    };
    for (const DeviceMetrics& device : devices) {
        const int page_left = std::max(40, static_cast<int>(device.pixels_per_inch_x * 0.55));
        const int page_right = device.horizontal_resolution - page_left;
        for (const std::string& receipt : receipts) {
            SCOPED_TRACE(::testing::Message() << device.pixels_per_inch_x << " dpi, advance "
                                              << device.advance_per_mille << ": " << receipt);
            RecordingDeviceContextFactory factory(device);
            ASSERT_EQ(print(factory, json::parse(receipt)), "");
            for (const std::vector<DrawnText>& row : value_rows(factory)) {
                SCOPED_TRACE(row.front().text);
                int previous_right = page_left;
                for (const DrawnText& call : row) {
                    const int width = call.box.right - call.box.left;
                    if ((call.format & text_format::right) != 0) {
                        EXPECT_LE(factory.width_of(call.text, call.font), width) << call.text;
                    }
                    // In order, apart, and on the page.
                    EXPECT_LE(previous_right, call.box.left) << call.text;
                    previous_right = call.box.right;
                }
                EXPECT_LE(previous_right, page_right);
            }
            EXPECT_EQ(factory.live_fonts(), 0);
            EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
        }
    }
}

TEST(A4Invoice, AWideValueTakesRoomFromTheCellsOnItsLeft) {
    // 12 and 13 code points at 37.5 units each: wider than the Rate (422) and Amount (468) cells.
    RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600});
    ASSERT_EQ(print(factory, json::parse(R"({"items": [
        {"name": "Gold chain", "qty": 10, "price": 13199.4},
        {"name": "Ring", "qty": 1, "price": 999}]})")),
              "");
    // The amount ends where its column does; the rate moves left to half an em (37) from it;
    // the quantity's box ends half an em before the rate but still holds it, so the description
    // keeps its whole column.
    const auto columns = [&](std::string_view text) {
        const Rect& box = factory.drawn(text).box;
        return std::pair{box.left, box.right};
    };
    EXPECT_EQ(columns("Rs 131,994.00"), std::pair(4138, 4625));
    EXPECT_EQ(columns("Rs 13,199.40"), std::pair(3651, 4101));
    EXPECT_EQ(columns("10"), std::pair(3340, 3614));
    EXPECT_EQ(columns("Gold chain"), std::pair(336, 3332));
    // Other rows keep their columns.
    EXPECT_EQ(columns("Rs 999.00"), std::pair(3727, 4149));
    EXPECT_EQ(columns("Amount"), std::pair(4157, 4625));
}

TEST(A4Invoice, TheDescriptionIsCutWithAnEllipsisWhenValuesNeedItsRoom) {
    const struct {
        std::string name;
        std::string kept;  // what the cut keeps: whole characters, then "..."
    } cases[] = {
        // The room left of the values (1592 units) holds 42 code points of 37.5 units.
        {"Basmati Rice Premium Long Grain, aged two years, 25 kg sack",
         "Basmati Rice Premium Long Grain, aged t..."},
        // "कि" is one character of two code points: a vowel sign never loses its letter, so
        // 19 characters fit, not 19 and a half.
        {repeated("\u0915\u093f", 30), repeated("\u0915\u093f", 19) + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value receipt(json::Object{
            {"items", json::Array{json::Object{
                          {"name", c.name}, {"qty", 1234567.5}, {"price", 123456789012345.5}}}}});
        RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600});
        ASSERT_EQ(print(factory, receipt), "");
        const std::vector<std::vector<DrawnText>> rows = value_rows(factory);
        ASSERT_EQ(rows.size(), 8u);  // heading, the item, five summary rows, TOTAL
        const std::vector<DrawnText>& item = rows[1];
        ASSERT_EQ(item.size(), 4u);
        const DrawnText& description = item[0];
        EXPECT_EQ(description.text, c.kept);
        EXPECT_LE(factory.width_of(description.text, description.font),
                  description.box.right - description.box.left);
        EXPECT_EQ(description.box.left, 336);
        EXPECT_EQ(description.box.right, item[1].box.left - 37);
    }
}

// A name of 70 code points is kept whole by its length, but 70 wide letters (here 0.7 em
// each) are wider than the description column: it is cut with "..." there too, and its column
// and the values stay.
TEST(A4Invoice, ADescriptionWiderThanItsColumnIsCutEvenWhenTheValuesFit) {
    const json::Value receipt(json::Object{
        {"items", json::Array{json::Object{{"name", repeated("W", 70)}, {"price", 15}}}}});
    RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600, 700});
    ASSERT_EQ(print(factory, receipt), "");
    const std::vector<std::vector<DrawnText>> rows = value_rows(factory);
    ASSERT_GE(rows.size(), 2u);
    const std::vector<DrawnText>& item = rows[1];
    ASSERT_EQ(item.size(), 4u);
    const DrawnText& description = item[0];
    EXPECT_TRUE(description.text.starts_with("WWW")) << description.text;
    EXPECT_TRUE(description.text.ends_with("...")) << description.text;
    EXPECT_LE(factory.width_of(description.text, description.font),
              description.box.right - description.box.left);
    EXPECT_EQ(description.box.left, 336);
    EXPECT_EQ(item[3].text, "Rs 15.00");
}

TEST(A4Invoice, SummaryLabelsMoveLeftAndValuesTooWideForTheRowGetASmallerFont) {
    const json::Value receipt =
        json::parse(R"({"taxable_value": 1e22, "cgst": 1e300, "total": 1e15})");
    RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600});
    ASSERT_EQ(print(factory, receipt), "");
    // The summary's labels start at 2996 and its values at 3856, both ending at 4631.
    const DrawnText& taxable = factory.drawn("Taxable Value");
    const DrawnText& taxable_value = factory.drawn("Rs 10,000,000,000,000,000,000,000.00");
    EXPECT_LT(taxable_value.box.left, 3856);
    EXPECT_EQ(taxable.box.right, taxable_value.box.left - 37);
    EXPECT_LT(taxable.box.left, 2996);
    EXPECT_EQ(factory.width_of("Taxable Value", taxable.font),
              taxable.box.right - taxable.box.left);
    const DrawnText& total = factory.drawn("TOTAL");
    EXPECT_EQ(total.font.height, -100);
    EXPECT_LE(factory.width_of("TOTAL", total.font), total.box.right - total.box.left);

    // 1e300 has 301 digits: no font of the row's size holds it. Its label stays whole.
    const DrawnText& cgst = factory.drawn("CGST");
    EXPECT_EQ(cgst.font.height, -75);
    const DrawnText& huge = factory.drawn().at(&cgst - factory.drawn().data() + 1);
    ASSERT_TRUE(huge.text.starts_with("Rs 1,000,000,"));
    EXPECT_GT(huge.font.height, -75);
    EXPECT_LE(factory.width_of(huge.text, huge.font), huge.box.right - huge.box.left);
    EXPECT_GE(huge.box.left, cgst.box.right);
    EXPECT_EQ(huge.box.right, 4631);
    EXPECT_EQ(factory.live_fonts(), 0);
    EXPECT_THAT(factory.faults(), ::testing::IsEmpty());

    // A failing draw in the smaller font still releases it unselected.
    RecordingDeviceContextFactory failing(DeviceMetrics{4961, 600, 600});
    failing.fail_at(R"(draw_text "Rs 1,000,000,)", "draw failed");
    EXPECT_EQ(print(failing, receipt), "draw failed");
    EXPECT_EQ(failing.count("abort_document"), 1);
    EXPECT_EQ(failing.live_fonts(), 0);
    EXPECT_THAT(failing.faults(), ::testing::IsEmpty());
}

// A text of the shop block, the invoice data or the closing lines, too long for its box or
// just long enough to fill it.
struct LongTextCase {
    const char* what;
    DeviceMetrics device;
    std::string receipt;
    std::string drawn;
    std::pair<int, int> columns;  // where its box is expected to start and end
    FontAttributes font;          // its own font
    bool smaller;                 // drawn in a smaller size of it
};

const DeviceMetrics A4_600{4961, 600, 600};  // margins of 330, so texts fit in [330, 4631]
const FontAttributes TITLE{-150, 700, "Arial"};
const FontAttributes BODY{-75, 400, "Arial"};
const FontAttributes VALUE{-83, 400, "Arial"};

const LongTextCase LONG_TEXTS[] = {
    // 60 code points of 75 units just fill a page of 4500 units between its margins.
    {"a shop name that just fits",
     {5160, 600, 600},
     R"({"shop_name": ")" + repeated("S", 60) + R"("})",
     repeated("S", 60),
     {330, 4830},
     TITLE,
     false},
    {"a shop name one character longer",
     {5160, 600, 600},
     R"({"shop_name": ")" + repeated("S", 61) + R"("})",
     repeated("S", 61),
     {330, 4830},
     TITLE,
     true},
    {"a long shop name",
     A4_600,
     R"({"shop_name": "Shri Venkateshwara Provisions, General Stores & Wholesale Suppliers"})",
     "Shri Venkateshwara Provisions, General Stores & Wholesale Suppliers",
     {330, 4631},
     TITLE,
     true},
    {"a long address",
     A4_600,
     R"({"address": "Shop No. 4, Ground Floor, Laxmi Narayan Commercial Complex, Near Old Bus )"
     R"(Stand, Station Road, Shivajinagar, Pune, Maharashtra 411005"})",
     "Shop No. 4, Ground Floor, Laxmi Narayan Commercial Complex, Near Old Bus Stand, Station "
     "Road, Shivajinagar, Pune, Maharashtra 411005",
     {330, 4631},
     BODY,
     true},
    {"several GSTINs",
     A4_600,
     R"({"gstin": "27ABCDE1234F1Z5, 29ABCDE1234F1Z1, 33ABCDE1234F1Z7, 07ABCDE1234F1Z3, )"
     R"(24ABCDE1234F1Z9, 36ABCDE1234F1Z2, 19ABCDE1234F1Z4"})",
     "GSTIN: 27ABCDE1234F1Z5, 29ABCDE1234F1Z1, 33ABCDE1234F1Z7, 07ABCDE1234F1Z3, "
     "24ABCDE1234F1Z9, 36ABCDE1234F1Z2, 19ABCDE1234F1Z4",
     {330, 4631},
     BODY,
     true},
    // The invoice number's box ends at 2394; the "Date" label starts at 2824, and the number
    // keeps half an em (41) from it.
    {"an invoice number that fits beside its box",
     A4_600,
     R"({"bill_id": "PUNE-CAMP/COUNTER-03/2026-27/INV/0000042"})",
     "PUNE-CAMP/COUNTER-03/2026-27/INV/0000042",
     {1018, 2783},
     VALUE,
     false},
    {"an invoice number too long even for that",
     A4_600,
     R"({"bill_id": "PUNE-CAMP/COUNTER-03/2026-27/TAX-INVOICE/000000042"})",
     "PUNE-CAMP/COUNTER-03/2026-27/TAX-INVOICE/000000042",
     {1018, 2783},
     VALUE,
     true},
    // In a wide font the date outgrows its box [3254, 4631]: it may start half an em after the
    // "Date" label's text, which is 270 units wide here and 300 in the wider font.
    {"a date that fits once it grows left",
     {4961, 600, 600, 900},
     R"({"created_at": "2026-12-20T18:45:10Z"})",
     "2026-12-20 18:45:10",
     {3135, 4631},
     VALUE,
     false},
    {"a date too wide even then",
     {4961, 600, 600, 1000},
     R"({"created_at": "2026-12-20T18:45:10Z"})",
     "2026-12-20 18:45:10",
     {3165, 4631},
     VALUE,
     true},
    {"a long payment line",
     A4_600,
     R"({"payment": "UPI (PhonePe) Rs 1,000.00 + Cash Rs 500.00 + Card ending 4242 )"
     R"(Rs 1,650.50, change returned as store credit"})",
     "Payment Method: UPI (PhonePe) Rs 1,000.00 + Cash Rs 500.00 + Card ending 4242 Rs "
     "1,650.50, change returned as store credit",
     {330, 4631},
     BODY,
     true},
    {"a long footer",
     A4_600,
     R"({"footer": "Thank you for shopping with us! Goods once sold will not be taken back )"
     R"(or exchanged. Subject to Pune jurisdiction only. E&OE."})",
     "Thank you for shopping with us! Goods once sold will not be taken back or exchanged. "
     "Subject to Pune jurisdiction only. E&OE.",
     {330, 4631},
     BODY,
     true},
};

TEST(A4Invoice, LongTextsAreDrawnWholeWithinThePage) {
    for (const LongTextCase& c : LONG_TEXTS) {
        SCOPED_TRACE(c.what);
        RecordingDeviceContextFactory factory(c.device);
        ASSERT_EQ(print(factory, json::parse(c.receipt)), "");
        const DrawnText& text = factory.drawn(c.drawn);
        const int width = text.box.right - text.box.left;
        const int needed = factory.width_of(text.text, text.font);
        EXPECT_EQ(std::pair(text.box.left, text.box.right), c.columns);
        EXPECT_LE(needed, width);
        const int margin = 330;
        EXPECT_GE(text.box.left, margin);
        EXPECT_LE(text.box.right, c.device.horizontal_resolution - margin);
        if (c.smaller) {
            // Smaller, in the same face and weight, and no smaller than it needs to be.
            EXPECT_GT(text.font.height, c.font.height);
            EXPECT_EQ(text.font.weight, c.font.weight);
            EXPECT_EQ(text.font.face, c.font.face);
            EXPECT_GE(needed, width * 9 / 10);
        } else {
            EXPECT_EQ(text.font, c.font);
        }
        // The texts of its line stay apart: a number or date that grows keeps clear of the
        // "Date" label.
        std::vector<Rect> line;
        for (const DrawnText& call : factory.drawn()) {
            if (call.box.top == text.box.top) line.push_back(call.box);
        }
        for (std::size_t i = 1; i < line.size(); ++i) {
            EXPECT_LE(line[i - 1].right, line[i].left) << "text " << i << " of its line";
        }
        // The smaller font is released, and never while selected.
        EXPECT_EQ(factory.live_fonts(), 0);
        EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
    }
}

TEST(A4Invoice, AFailingDrawInASmallerFontLeavesItUnselected) {
    for (const LongTextCase& c : LONG_TEXTS) {
        if (!c.smaller) continue;
        SCOPED_TRACE(c.what);
        RecordingDeviceContextFactory factory(c.device);
        factory.fail_at("draw_text \"" + c.drawn + "\"", "draw failed");
        EXPECT_EQ(print(factory, json::parse(c.receipt)), "draw failed");
        EXPECT_EQ(factory.drawn().back().text, c.drawn);
        EXPECT_GT(factory.drawn().back().font.height, c.font.height);
        EXPECT_EQ(factory.count("abort_document"), 1);
        EXPECT_EQ(factory.live_fonts(), 0);
        EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
    }
}

// SHOP_RECEIPT with `count` items, "Item 1" to "Item <count>".
json::Value shop_receipt_with_items(int count) {
    json::Array items;
    for (int i = 1; i <= count; ++i) {
        items.emplace_back(json::Object{{"name", "Item " + std::to_string(i)}, {"price", i}});
    }
    json::Object receipt = SHOP_RECEIPT.as_object();
    receipt.set("items", json::Value(std::move(items)));
    return json::Value(std::move(receipt));
}

int drawn_count(const RecordingDeviceContextFactory& factory, std::string_view text) {
    return static_cast<int>(
        std::count_if(factory.drawn().begin(), factory.drawn().end(),
                      [&](const DrawnText& call) { return call.text == text; }));
}

// Checks the pages of SHOP_RECEIPT with `items` items drawn on `device`, and returns how many
// items each page holds.
std::vector<int> check_pages(const RecordingDeviceContextFactory& factory,
                             const DeviceMetrics& device, int items) {
    const int pages = factory.count("start_page");
    EXPECT_EQ(factory.count("end_page"), pages);
    EXPECT_EQ(factory.count("end_document"), 1);
    EXPECT_THAT(factory.faults(), ::testing::IsEmpty());

    // Nothing leaves the margins: a text's box ends at its bottom edge, a line is one unit wide.
    const int margin_x = std::max(40, device.pixels_per_inch_x * 55 / 100);
    const int margin_y = std::max(40, device.pixels_per_inch_y / 2);
    const Rect inside{margin_x, margin_y, device.horizontal_resolution - margin_x,
                      device.vertical_resolution - margin_y};
    for (const DrawnText& call : factory.drawn()) {
        EXPECT_TRUE(call.box.left >= inside.left && call.box.right <= inside.right &&
                    call.box.top >= inside.top && call.box.bottom <= inside.bottom)
            << call.text << " on page " << call.page;
    }
    for (const testing::DrawnLine& line : factory.lines()) {
        EXPECT_TRUE(std::min(line.x1, line.x2) >= inside.left &&
                    std::max(line.x1, line.x2) <= inside.right &&
                    std::min(line.y1, line.y2) >= inside.top &&
                    std::max(line.y1, line.y2) < inside.bottom)
            << "line at " << line.y1 << " on page " << line.page;
    }

    // Where each text is drawn.
    std::map<std::pair<std::string, int>, int> on_page;  // (text, page) -> draws
    std::map<std::string, std::vector<const DrawnText*>> draws;
    for (const DrawnText& call : factory.drawn()) {
        ++on_page[{call.text, call.page}];
        draws[call.text].push_back(&call);
    }
    const auto once = [&](const std::string& text) -> const DrawnText* {
        const auto found = draws.find(text);
        EXPECT_TRUE(found != draws.end() && found->second.size() == 1) << text;
        return found != draws.end() ? found->second.front() : nullptr;
    };

    // Every item once, in order, page after page.
    std::vector<int> per_page(static_cast<std::size_t>(pages), 0);
    int previous_page = 1;
    int last_item_bottom = 0;
    for (int i = 1; i <= items; ++i) {
        const DrawnText* row = once("Item " + std::to_string(i));
        if (row == nullptr) continue;
        EXPECT_GE(row->page, previous_page) << "item " << i;
        previous_page = row->page;
        last_item_bottom = row->box.bottom;
        if (row->page >= 1 && row->page <= pages)
            ++per_page[static_cast<std::size_t>(row->page - 1)];
    }
    // The shop block once, on the first page; the closing rows once, on the last, below the last
    // item.
    for (const char* first_page_text : {"Sharma & Sons", "TAX INVOICE", "GSTIN: 27ABCDE1234F1Z5"}) {
        const DrawnText* text = once(first_page_text);
        if (text != nullptr) {
            EXPECT_EQ(text->page, 1) << first_page_text;
        }
    }
    for (const char* closing :
         {"Subtotal", "SGST", "TOTAL", "Rs 3,150.50", "Payment Method: UPI", "Thank you!"}) {
        const DrawnText* text = once(closing);
        if (text == nullptr) continue;
        EXPECT_EQ(text->page, pages) << closing;
        EXPECT_GT(text->box.top, last_item_bottom) << closing;
    }
    // Each page names the invoice, heads its table, and says which page it is of how many.
    for (int page = 1; page <= pages; ++page) {
        for (const std::string& text :
             {std::string("Invoice No."), std::string("INV-0042"), std::string("Item Description"),
              std::string("Amount"),
              "Page " + std::to_string(page) + " of " + std::to_string(pages)}) {
            const auto found = on_page.find({text, page});
            EXPECT_EQ(found == on_page.end() ? 0 : found->second,
                      pages == 1 && text.starts_with("Page ") ? 0 : 1)
                << text << " on page " << page;
        }
    }
    return per_page;
}

TEST(A4Invoice, ALongInvoiceContinuesOnFurtherPages) {
    const DeviceMetrics a4_600{4961, 600, 600, 500, 7015};
    const struct {
        DeviceMetrics device;
        int items;
        std::vector<int> per_page;  // empty: not checked
    } cases[] = {
        // The first page's rows start at 2138 and end above the page number (6503): 20 rows. A
        // continuation page's start at 832: 26 rows. The closing rows take 1872 below the last.
        {a4_600, 35, {20, 15}},
        // Four rows on the fifth page would leave no room for the closing rows, so the last row
        // goes on to the sixth page with them.
        {a4_600, 120, {20, 26, 26, 26, 21, 1}},
        {a4_600, 10000, {}},
        {{2480, 300, 300, 500, 3507}, 35, {}},
        {{2480, 300, 300, 500, 3507}, 120, {}},
        // Under the floors of row heights and margins.
        {{595, 72, 72, 500, 842}, 35, {}},
        {{595, 72, 72, 500, 842}, 120, {}},
        // US Letter at 300 dpi with a driver's unprintable edges.
        {{2450, 300, 300, 500, 3200}, 120, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.items << " items at " << c.device.pixels_per_inch_y << " dpi on a page "
                     << c.device.vertical_resolution << " high");
        RecordingDeviceContextFactory factory(c.device);
        ASSERT_EQ(print(factory, shop_receipt_with_items(c.items)), "");
        const std::vector<int> per_page = check_pages(factory, c.device, c.items);
        EXPECT_GT(per_page.size(), 1u);
        if (!c.per_page.empty()) {
            EXPECT_EQ(per_page, c.per_page);
        }
        if (c.items == 10000) {
            EXPECT_EQ(per_page.size(), 386u);
        }
        EXPECT_EQ(factory.live_fonts(), 0);
    }
}

TEST(A4Invoice, AnInvoiceThatFitsItsPageIsDrawnAsItAlwaysWas) {
    // Three contact lines and a payment line: the rows start at 2138 and the closing rows take
    // 1872 below them, so 12 rows end at 6602 and fit above the bottom margin (7015 - 300).
    const auto endless = [](int height) { return DeviceMetrics{4961, 600, 600, 500, height}; };
    for (const int items : {0, 10, 12}) {
        SCOPED_TRACE(::testing::Message() << items << " items");
        RecordingDeviceContextFactory a4(endless(7015));
        RecordingDeviceContextFactory unbounded(endless(1000000000));
        ASSERT_EQ(print(a4, shop_receipt_with_items(items)), "");
        ASSERT_EQ(print(unbounded, shop_receipt_with_items(items)), "");
        EXPECT_THAT(a4.calls(), ElementsAreArray(unbounded.calls()));
        EXPECT_EQ(a4.count("start_page"), 1);
        check_pages(a4, endless(7015), items);
    }
    // The footer's box may end on the bottom margin, not a unit below it. Without a payment line
    // the closing rows are 224 shorter.
    const struct {
        bool payment;
        int height;
        int pages;
    } edges[] = {{true, 6602 + 300, 1},
                 {true, 6602 + 300 - 1, 2},
                 {false, 6378 + 300, 1},
                 {false, 6378 + 300 - 1, 2}};
    for (const auto& edge : edges) {
        SCOPED_TRACE(::testing::Message() << "page " << edge.height << " high");
        json::Value receipt = shop_receipt_with_items(12);
        if (!edge.payment) receipt.as_object().set("payment_method", json::Value(""));
        RecordingDeviceContextFactory factory(endless(edge.height));
        ASSERT_EQ(print(factory, receipt), "");
        EXPECT_EQ(factory.count("start_page"), edge.pages);
        EXPECT_LE(factory.drawn("Thank you!").box.bottom, edge.height - 300);
        if (edge.payment) check_pages(factory, endless(edge.height), 12);
    }
}

TEST(A4Invoice, APageTooShortForAContinuationGetsTheWholeInvoice) {
    // A continuation page needs 832 for its heading, 216 for a row, 1872 for the closing rows and
    // 212 for the page number between margins of 300: 3432 units.
    const struct {
        int height;
        int pages;
    } cases[] = {{3431, 1}, {3432, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.height << " high");
        RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600, 500, c.height});
        ASSERT_EQ(print(factory, shop_receipt_with_items(35)), "");
        EXPECT_EQ(factory.count("start_page"), c.pages);
        EXPECT_EQ(drawn_count(factory, "TOTAL"), 1);
        EXPECT_EQ(drawn_count(factory, "Item 35"), 1);
        EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
    }
    // On the short page the rows carry on below the page at a steady pitch, as they always did.
    RecordingDeviceContextFactory factory(DeviceMetrics{4961, 600, 600, 500, 3431});
    ASSERT_EQ(print(factory, shop_receipt_with_items(35)), "");
    EXPECT_EQ(factory.drawn("Item 35").box.top - factory.drawn("Item 1").box.top, 34 * 216);
}

TEST(A4Invoice, ABadItemOnALaterPageAbortsTheWholeDocument) {
    json::Value receipt = shop_receipt_with_items(35);
    json::Object object = receipt.as_object();
    json::Array items = object.find("items")->as_array();
    items[29] = json::Value("Coffee");
    object.set("items", json::Value(std::move(items)));
    RecordingDeviceContextFactory factory;
    EXPECT_NE(print(factory, json::Value(std::move(object))), "");
    EXPECT_EQ(factory.count("start_page"), 2);
    EXPECT_EQ(factory.count("end_page"), 1);
    EXPECT_EQ(factory.count("abort_document"), 1);
    EXPECT_EQ(factory.count("end_document"), 0);
    EXPECT_EQ(factory.drawn().back().text, "Rs 29.00");
    EXPECT_EQ(factory.live_fonts(), 0);
    EXPECT_EQ(factory.live_contexts(), 0);
    EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
}

TEST(A4Invoice, PlacesTheFooterBelowTheTotalWithOrWithoutPayment) {
    const struct {
        const char* receipt;
        int footer_offset;
    } cases[] = {
        {R"({})", 288 + 36},
        {R"({"payment": "Cash"})", 288 + 16 + 216 + 8 + 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.receipt);
        RecordingDeviceContextFactory factory;
        ASSERT_EQ(print(factory, json::parse(c.receipt)), "");
        const int total_top = factory.drawn("TOTAL").box.top;
        EXPECT_EQ(factory.drawn("Thank You, Visit Again.").box.top - total_top, c.footer_offset);
    }
}

const std::vector<std::string> FONT_RELEASES = {
    "delete_font Arial -75 400",  "delete_font Arial -75 700",  "delete_font Arial -83 400",
    "delete_font Arial -100 700", "delete_font Arial -125 700", "delete_font Arial -150 700",
};

std::vector<std::string> then(std::vector<std::string> calls, bool with_fonts = true) {
    if (with_fonts) calls.insert(calls.end(), FONT_RELEASES.begin(), FONT_RELEASES.end());
    calls.push_back("delete_context");
    return calls;
}

TEST(A4Invoice, CleansUpExactlyOnEveryFailure) {
    struct FailureCase {
        const char* name;
        std::vector<std::pair<std::string, std::string>> failures;  // call prefix, message
        std::string failing_call;
        std::vector<std::string> following_calls;
        std::string reported;
    };
    const FailureCase cases[] = {
        {"creation",
         {{"create", "The printer name is invalid."}},
         R"(create "Counter 1")",
         {},
         "The printer name is invalid."},
        {"font creation",
         {{"create_font Arial -100", "no fonts"}},
         "create_font Arial -100 700",
         {"delete_font Arial -125 700", "delete_font Arial -150 700", "delete_context"},
         "no fonts"},
        {"start of the document",
         {{"start_document", "spooler stopped"}},
         R"(start_document "Quillbarrow A4 Invoice")",
         then({}),
         "spooler stopped"},
        {"start of the page",
         {{"start_page", "page refused"}},
         "start_page",
         then({"abort_document"}),
         "page refused"},
        {"a draw",
         {{R"(draw_text "TAX INVOICE")", "draw failed"}},
         R"(draw_text "TAX INVOICE" 330 656 4430 986 center)",
         then({"restore_font", "abort_document"}),
         "draw failed"},
        {"a rule",
         {{"line_to", "pen failed"}},
         "line_to 4430 642",
         then({"restore_font", "abort_document"}),
         "pen failed"},
        {"end of the page",
         {{"end_page", "page lost"}},
         "end_page",
         then({"abort_document"}),
         "page lost"},
        {"end of the document",
         {{"end_document", "job lost"}},
         "end_document",
         then({}),
         "job lost"},
        {"a draw and then the abort",
         {{R"(draw_text "TOTAL")", "first failure"}, {"abort_document", "abort failed"}},
         R"(draw_text "TOTAL" 2872 2850 3692 3138 left)",
         then({"restore_font", "abort_document"}),
         "first failure"},
    };
    const json::Value receipt = json::parse(R"({"shop_name": "Shop", "items": [{"name": "Tea"}]})");
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDeviceContextFactory factory;
        for (const auto& [call, message] : c.failures) factory.fail_at(call, message);

        EXPECT_EQ(print(factory, receipt), c.reported);

        const std::vector<std::string>& calls = factory.calls();
        const auto failing = std::find(calls.begin(), calls.end(), c.failing_call);
        ASSERT_NE(failing, calls.end()) << c.failing_call;
        EXPECT_THAT(std::vector<std::string>(failing + 1, calls.end()),
                    ElementsAreArray(c.following_calls));
        EXPECT_EQ(factory.live_fonts(), 0);
        EXPECT_EQ(factory.live_contexts(), 0);
        EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
    }
}

TEST(A4Invoice, RejectsABadReceiptWhileDrawingAndAbortsTheDocument) {
    const std::string receipts[] = {
        R"({"items": null})",
        R"({"items": 3})",
        R"({"items": "Tea"})",
        R"({"items": {"name": "Tea"}})",
        R"({"items": [{"name": "Tea"}, "Coffee"]})",
        R"({"items": [{"name": "Tea", "qty": 1)" + std::string(400, '0') + "}]}",
        R"({"sgst": )" + std::string(400, '9') + "}",
    };
    for (const std::string& receipt_text : receipts) {
        SCOPED_TRACE(receipt_text);
        RecordingDeviceContextFactory factory;
        EXPECT_NE(print(factory, json::parse(receipt_text)), "");
        EXPECT_EQ(factory.count("start_page"), 1);
        EXPECT_EQ(factory.count("abort_document"), 1);
        EXPECT_EQ(factory.count("end_page"), 0);
        EXPECT_EQ(factory.count("end_document"), 0);
        EXPECT_NO_THROW(factory.drawn("Item Description"));
        EXPECT_EQ(factory.live_contexts(), 0);
        EXPECT_THAT(factory.faults(), ::testing::IsEmpty());
    }
}

TEST(A4Invoice, RejectsAReceiptThatIsNoObjectBeforeTheDocumentStarts) {
    RecordingDeviceContextFactory factory;
    EXPECT_NE(print(factory, json::parse(R"(["not", "a", "receipt"])")), "");
    EXPECT_EQ(factory.count("start_document"), 0);
    EXPECT_EQ(factory.calls().back(), "delete_context");
}

}  // namespace
}  // namespace quillbarrow::printing
