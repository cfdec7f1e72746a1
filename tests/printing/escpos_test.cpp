#include "printing/documents/escpos.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "support/escpos_bytes.hpp"
#include "text/numbers.hpp"

namespace quillbarrow::printing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

using namespace quillbarrow::testing::escpos_bytes;

std::string spaces(std::size_t count) {
    return std::string(count, ' ');
}
std::string hyphens(std::size_t count) {
    return std::string(count, '-') + "\n";
}

std::string render(std::string_view json_text) {
    return escpos_receipt(json::parse(json_text));
}

// The printed lines of a stream, with the printer commands taken out. Receipt text never holds
// ESC or GS, so each of those bytes starts a command.
std::vector<std::string> printed_lines(const std::string& stream) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const char c = stream[i];
        if (c == '\x1b') {
            i += stream[i + 1] == '\x40' ? 1 : 2;
        } else if (c == '\x1d') {
            i += 2;
        } else if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    EXPECT_EQ(current, "") << "stream does not end with the cut";
    return lines;
}

// The lines between separator `index` and the next (0-based): 2 holds the item rows, 3 the
// five money rows, 4 the TOTAL row.
std::vector<std::string> block(const std::string& stream, std::size_t index) {
    const std::vector<std::string> lines = printed_lines(stream);
    std::vector<std::size_t> separators;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i].find_first_not_of('-') == std::string::npos) {
            separators.push_back(i);
        }
    }
    if (separators.size() < index + 2) {
        ADD_FAILURE() << "fewer than " << index + 2 << " separators";
        return {};
    }
    return {lines.begin() + static_cast<std::ptrdiff_t>(separators[index]) + 1,
            lines.begin() + static_cast<std::ptrdiff_t>(separators[index + 1])};
}

std::vector<std::string> item_rows(const std::string& stream) {
    return block(stream, 2);
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(' ', pos)) != std::string::npos) {
        const std::size_t end = line.find(' ', pos);
        result.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return result;
}

TEST(EscposGolden, TestReceiptAt32) {
    // clang-format off
    const std::string expected =
        INITIALISE +
        CENTRE + DOUBLE_SIZE + "Quillbarrow\n" + NORMAL_SIZE +
        LEFT + "--------------------------------\n" +
        "Bill No: TEST\n" +
        "--------------------------------\n" +
        "Item            Qty     Amount\n" +
        "--------------------------------\n" +
        "Printer Test      1       0.00\n" +
        "--------------------------------\n" +
        "Subtotal              0.00\n" +
        "Discount       -      0.00\n" +
        "Taxable Value         0.00\n" +
        "CGST                  0.00\n" +
        "SGST                  0.00\n" +
        "--------------------------------\n" +
        BOLD + "TOTAL                 0.00\n" + NOT_BOLD +
        "--------------------------------\n" +
        CENTRE + "Thank You, Visit Again.\n" + LEFT +
        FEED_AND_CUT;
    // clang-format on
    EXPECT_EQ(render(R"({"shop_name": "Quillbarrow", "bill_id": "TEST", "paper_width": "58",
                         "items": [{"name": "Printer Test", "qty": 1, "price": 0}],
                         "subtotal": 0, "total": 0})"),
              expected);
}

// Every header field, three items (one name longer than the widest name column), payment and
// footer.
constexpr const char* FULL_RECEIPT_FIELDS = R"(
    "shop_name": "Corner Stores", "address": "12 Mill Lane, Bath", "phone": "01225 555 010",
    "website": "corner.example", "gstin": "29ABCDE1234F1Z5", "bill_id": "B-1042",
    "created_at": "2026-12-20T18:05:09.123Z",
    "items": [
        {"name": "Masala Chai", "qty": 2, "price": 12.5},
        {"name": "Paneer Tikka Wrap", "qty": "3", "price": "40.25"},
        {"name": "Filter Coffee with Cardamom and Jaggery Large Mug", "qty": 0.5, "price": 30}
    ],
    "subtotal": 160.75, "discount": 10, "taxable_value": 150.75, "cgst": 3.77, "sgst": 3.77,
    "total": 158.29, "payment_method": "UPI", "footer": "Thanks for shopping!")";

std::string full_receipt(std::string_view paper_width) {
    return render("{\"paper_width\": \"" + std::string(paper_width) + "\", " + FULL_RECEIPT_FIELDS +
                  "}");
}

// clang-format off
// The parts that read the same at every width: the centred header and the totals block.
std::string full_header() {
    return INITIALISE +
           CENTRE + DOUBLE_SIZE + "Corner Stores\n" + NORMAL_SIZE +
           "12 Mill Lane, Bath\n" +
           "01225 555 010\n" +
           "corner.example\n" +
           "GSTIN: 29ABCDE1234F1Z5\n" +
           LEFT;
}
std::string full_totals(std::size_t width) {
    return "Subtotal" + spaces(12) + "160.75\n" +
           "Discount" + spaces(7) + "-" + spaces(5) + "10.00\n" +
           "Taxable Value" + spaces(7) + "150.75\n" +
           "CGST" + spaces(18) + "3.77\n" +
           "SGST" + spaces(18) + "3.77\n" +
           hyphens(width) +
           BOLD + "TOTAL" + spaces(15) + "158.29\n" + NOT_BOLD +
           hyphens(width) +
           "Payment: UPI\n" +
           CENTRE + "Thanks for shopping!\n" + LEFT +
           FEED_AND_CUT;
}

// One golden per width: the bill line, the columns and the cut of the long name follow it.
TEST(EscposGolden, FullReceiptAtEachWidth) {
    struct Case {
        std::vector<std::string> paper_widths;
        std::size_t width;
        std::string bill_lines;
        std::string column_heads;
        std::string item_rows;
    };
    const std::vector<Case> cases = {
        {{"58"}, 32,
         // One column too long for the bill line: the time goes on a line of its own.
         "Bill No: B-1042\n"
         "2026-12-20 18:05:09\n",
         "Item" + spaces(12) + "Qty" + spaces(5) + "Amount\n",
         "Masala Chai" + spaces(7) + "2" + spaces(6) + "25.00\n" +
         "Paneer Tikka W" + spaces(4) + "3" + spaces(5) + "120.75\n" +
         "Filter Coffee" + spaces(3) + "0.5" + spaces(6) + "15.00\n"},
        {{"80"}, 48,
         "Bill No: B-1042  2026-12-20 18:05:09\n",
         "Item" + spaces(28) + "Qty" + spaces(5) + "Amount\n",
         "Masala Chai" + spaces(23) + "2" + spaces(6) + "25.00\n" +
         "Paneer Tikka Wrap" + spaces(17) + "3" + spaces(5) + "120.75\n" +
         "Filter Coffee with Cardamom an" + spaces(2) + "0.5" + spaces(6) + "15.00\n"},
        {{"112", "110"}, 64,
         "Bill No: B-1042  2026-12-20 18:05:09\n",
         "Item" + spaces(44) + "Qty" + spaces(5) + "Amount\n",
         "Masala Chai" + spaces(39) + "2" + spaces(6) + "25.00\n" +
         "Paneer Tikka Wrap" + spaces(33) + "3" + spaces(5) + "120.75\n" +
         "Filter Coffee with Cardamom and Jaggery Large" + spaces(3) + "0.5" + spaces(6) + "15.00\n"},
    };
    for (const Case& c : cases) {
        const std::string expected =
            full_header() +
            hyphens(c.width) + c.bill_lines +
            hyphens(c.width) + c.column_heads +
            hyphens(c.width) + c.item_rows +
            hyphens(c.width) +
            full_totals(c.width);
        for (const std::string& paper_width : c.paper_widths) {
            SCOPED_TRACE("paper_width " + paper_width);
            EXPECT_EQ(full_receipt(paper_width), expected);
        }
    }
}
// clang-format on

TEST(EscposWidth, PaperWidthSelectsLineWidth) {
    const struct {
        const char* paper_width;  // JSON value; nullptr for a missing key
        std::size_t width;
    } cases[] = {
        {nullptr, 32},   {"\"58\"", 32},   {"\"80\"", 48},  {"\" 80 \"", 48}, {"80", 48},
        {"80.0", 32},    {"\"80mm\"", 32}, {"\"110\"", 64}, {"\"112\"", 64},  {"112", 64},
        {"\"A4\"", 32},  {"\"a4\"", 32},   {"0", 32},       {"null", 32},     {"false", 32},
        {"\"111\"", 32}, {"\"\"", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper_width ? c.paper_width : "(missing)");
        const std::string receipt =
            c.paper_width ? std::string("{\"paper_width\": ") + c.paper_width + "}" : "{}";
        const std::vector<std::string> lines = printed_lines(render(receipt));
        ASSERT_GT(lines.size(), 1u);
        EXPECT_EQ(lines[1], std::string(c.width, '-'));
    }
}

TEST(EscposLayout, EmptyReceiptPrintsEveryFixedPart) {
    // clang-format off
    const std::string expected =
        INITIALISE +
        CENTRE + DOUBLE_SIZE + "Quillbarrow\n" + NORMAL_SIZE +
        LEFT + hyphens(32) +
        hyphens(32) +  // no bill line
        "Item" + spaces(12) + "Qty" + spaces(5) + "Amount\n" +
        hyphens(32) +
        hyphens(32) +  // no items
        "Subtotal" + spaces(14) + "0.00\n" +
        "Discount" + spaces(7) + "-" + spaces(6) + "0.00\n" +
        "Taxable Value" + spaces(9) + "0.00\n" +
        "CGST" + spaces(18) + "0.00\n" +
        "SGST" + spaces(18) + "0.00\n" +
        hyphens(32) +
        BOLD + "TOTAL" + spaces(17) + "0.00\n" + NOT_BOLD +
        hyphens(32) +
        CENTRE + "Thank You, Visit Again.\n" + LEFT +
        FEED_AND_CUT;
    // clang-format on
    EXPECT_EQ(render("{}"), expected);
    EXPECT_EQ(render(R"({"items": ""})"), expected);
    EXPECT_EQ(render(R"({"items": {}, "bill_id": 0, "created_at": ""})"), expected);
}

// The lines of the shop block: the double-size name, then the contact and GSTIN lines.
struct ShopBlock {
    std::vector<std::string> name;
    std::vector<std::string> rest;
};
ShopBlock shop_block(const std::string& stream) {
    const std::size_t big = stream.find(DOUBLE_SIZE);
    const std::size_t normal = stream.find(NORMAL_SIZE, big);
    const std::size_t end = stream.find(LEFT, normal);
    const auto lines_of = [](std::string part) {
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < part.size();) {
            const std::size_t feed = part.find('\n', start);
            lines.push_back(part.substr(start, feed - start));
            start = feed + 1;
        }
        return lines;
    };
    return {
        lines_of(stream.substr(big + DOUBLE_SIZE.size(), normal - big - DOUBLE_SIZE.size())),
        lines_of(stream.substr(normal + NORMAL_SIZE.size(), end - normal - NORMAL_SIZE.size()))};
}

// Header lines longer than the paper wrap between words onto as many lines as they need; the
// double-size name at half the columns, since the printer prints each of its letters twice as
// wide. Nothing of them is lost.
TEST(EscposHeader, LongHeaderLinesWrapBetweenWords) {
    const std::string stream = render(R"json({
        "shop_name": "Shree Ganesh Provision and General Store",
        "address": "Shop No. 12, Ground Floor, Laxmi Market, Near Bus Stand, Station Road, Pune 411001",
        "phone": "+91 20 2612 3456",
        "website": "https://shreeganeshprovisions.example/store/pune",
        "gstin": "27ABCDE1234F1Z5 (Maharashtra, Pune Division)",
        "payment_method": "UPI (Google Pay) and cash, change returned",
        "footer": "Thank you for shopping with us! Goods once sold will not be taken back."})json");
    const ShopBlock shop = shop_block(stream);
    EXPECT_THAT(shop.name, ElementsAre("Shree Ganesh", "Provision and", "General Store"));
    ASSERT_EQ(shop.rest.size(), 8u);
    EXPECT_THAT(std::vector<std::string>(shop.rest.begin(), shop.rest.begin() + 4),
                ElementsAre("Shop No. 12, Ground Floor, Laxmi", "Market, Near Bus Stand, Station",
                            "Road, Pune 411001", "+91 20 2612 3456"));
    // Where a web address may break is the platform's choice (after a dot or a slash, or
    // nowhere, then where the line is full); all of it prints, 32 columns a line at most.
    EXPECT_LE(shop.rest[4].size(), 32u);
    EXPECT_LE(shop.rest[5].size(), 32u);
    EXPECT_EQ(shop.rest[4] + shop.rest[5], "https://shreeganeshprovisions.example/store/pune");
    EXPECT_THAT(std::vector<std::string>(shop.rest.begin() + 6, shop.rest.end()),
                ElementsAre("GSTIN: 27ABCDE1234F1Z5", "(Maharashtra, Pune Division)"));
    EXPECT_THAT(stream,
                HasSubstr("\nPayment: UPI (Google Pay) and\ncash, change returned\n" + CENTRE +
                          "Thank you for shopping with us!\n" +
                          "Goods once sold will not be\ntaken back.\n" + LEFT + FEED_AND_CUT));

    // At 48 and 64 columns the same lines take fewer, longer lines.
    const ShopBlock wide = shop_block(render(
        R"({"paper_width": "80", "shop_name": "Shree Ganesh Provision and General Store"})"));
    EXPECT_THAT(wide.name, ElementsAre("Shree Ganesh Provision", "and General Store"));
    const ShopBlock widest = shop_block(render(
        R"({"paper_width": "112", "shop_name": "Shree Ganesh Provision and General Store"})"));
    EXPECT_THAT(widest.name, ElementsAre("Shree Ganesh Provision and", "General Store"));
}

// A word longer than a line is cut where the line ends and continues below; line feeds inside
// a value still start new lines, and lines that fit are printed as they always were.
TEST(EscposHeader, WordsLongerThanALineAreCutAndLineFeedsStay) {
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    const std::string stream = render(R"({"shop_name": ")" + forty + R"(", "address": ")" + forty +
                                      R"(", "footer": "Line one \nLine two"})");
    const ShopBlock shop = shop_block(stream);
    EXPECT_THAT(shop.name,
                ElementsAre(forty.substr(0, 16), forty.substr(16, 16), forty.substr(32)));
    EXPECT_THAT(shop.rest, ElementsAre(forty.substr(0, 32), forty.substr(32)));
    EXPECT_THAT(stream, HasSubstr(CENTRE + "Line one \nLine two\n" + LEFT));
}

TEST(EscposHeader, ABillLineTooLongForThePaperPutsTheTimeOnItsOwnLine) {
    const struct {
        const char* receipt;  // JSON members
        std::vector<std::string> lines;
    } cases[] = {
        {R"("bill_id": "INV-2026-000042", "created_at": "2026-12-20T18:05:09")",
         {"Bill No: INV-2026-000042", "2026-12-20 18:05:09"}},
        {R"("bill_id": "B-7", "created_at": "2026-12-20T18:05:09")",
         {"Bill No: B-7", "2026-12-20 18:05:09"}},
        // Exactly 32 columns: one line, as before.
        {R"("bill_id": "B7", "created_at": "2026-12-20T18:05:09")",
         {"Bill No: B7  2026-12-20 18:05:09"}},
        {R"("paper_width": "80", "bill_id": "INV-2026-000042", "created_at": "2026-12-20T18:05:09")",
         {"Bill No: INV-2026-000042  2026-12-20 18:05:09"}},
        // A creation time alone still writes the line; its prefix keeps both spaces.
        {R"("created_at": "2026-12-20")", {"Bill No:   2026-12-20"}},
        {R"("bill_id": "B-7")", {"Bill No: B-7"}},
        // A bill number longer than a line wraps, and the time follows on its own line.
        {R"("bill_id": "ORDER 2026 COUNTER 3 TABLE 12 GUEST 4", "created_at": "2026-12-20")",
         {"Bill No: ORDER 2026 COUNTER 3", "TABLE 12 GUEST 4", "2026-12-20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.receipt);
        EXPECT_EQ(block(render(std::string("{") + c.receipt + "}"), 0), c.lines);
    }
}

TEST(EscposItems, RowEdgeCases) {
    const std::string stream = render(R"({"items": [
        {"qty": 2, "price": 3},
        {"name": "Caf\u00e9", "price": 5},
        {"name": "Cr\u00e8me br\u00fbl\u00e9e tart", "price": 0},
        {"name": "Big", "price": 1234567890.5},
        {"name": "Nine", "price": 123456789.25},
        {"name": "Refund", "qty": -1},
        {"name": "  Spaced  ", "qty": 12345, "price": 0}
    ]})");
    EXPECT_THAT(item_rows(stream),
                ElementsAre("2" + spaces(7) + "6.00",
                            // Accented letters print as their base letters.
                            "Cafe" + spaces(14) + "1" + spaces(7) + "5.00",
                            "Creme brulee t" + spaces(4) + "1" + spaces(7) + "0.00",
                            // Too wide by one: the name column gives a column up.
                            "Big" + spaces(14) + "1 1234567890.50",
                            // Nine digits widen the row to exactly 32.
                            "Nine" + spaces(14) + "1 123456789.25",
                            "Refund" + spaces(11) + "-1" + spaces(6) + "-0.00",
                            // A five-character quantity widens the row by one.
                            "Spaced" + spaces(9) + "12345" + spaces(7) + "0.00"));
}

// The words of the only item row at W = 64; a name-less row starts with its quantity.
std::vector<std::string> single_row_words(const std::string& item) {
    const std::vector<std::string> rows =
        item_rows(render(R"({"paper_width": "112", "items": [)" + item + "]}"));
    if (rows.size() != 1) return {};
    return words(rows[0]);
}

TEST(EscposItems, QuantityTexts) {
    const struct {
        const char* qty;
        const char* text;
    } cases[] = {
        {"2.0", "2"},
        {"-3.0", "-3"},
        {"1.5", "1.5"},
        {"0.3333333333333333", "0.333333"},
        {"0.00001", "1e-05"},
        {"123456.5", "123456"},
        {"999999.5", "1e+06"},
        {"1234567.5", "1.23457e+06"},
        {"\"inf\"", "inf"},
        {"\"-inf\"", "-inf"},
        {"\"nan\"", "nan"},
        {"\"0\"", "0"},
        {"0", "1"},
        {"\"two\"", "1"},
        {"\" 2 \"", "2"},
        {"1e5", "100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qty);
        const std::vector<std::string> row =
            single_row_words(std::string("{\"qty\": ") + c.qty + "}");
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row[0], c.text);
    }
}

TEST(EscposItems, AmountTexts) {
    const struct {
        const char* item;
        const char* amount;
    } cases[] = {
        {R"({"price": 0.125})", "0.12"},
        {R"({"price": 0.375})", "0.38"},
        {R"({"price": 2.675})", "2.67"},
        {R"({"price": 1e-9})", "0.00"},
        {R"({"price": -1e-9})", "-0.00"},
        {R"({"qty": -1, "price": 0})", "-0.00"},
        {R"({"price": -0.0})", "0.00"},  // -0.0 is a zero, so the default 0
        {R"({"price": "-inf"})", "-inf"},
        {R"({"price": "nan"})", "nan"},
        {R"({"qty": "inf", "price": 0})", "nan"},
        {R"({"qty": "2", "price": "12.5"})", "25.00"},
        {R"({"qty": 3, "price": 0.1})", "0.30"},
        {R"({"qty": "two", "price": 2})", "2.00"},
        {R"({"price": 1234567.895})", "1234567.90"},  // just above the tie
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const std::vector<std::string> row = single_row_words(c.item);
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[1], c.amount);
    }
}

TEST(EscposItems, QuantityEndsInItsColumn) {
    const std::vector<std::string> rows = item_rows(render(R"({"paper_width": "80", "items": [
        {"name": "A", "qty": 1}, {"name": "B", "qty": 12}, {"name": "C", "qty": 1234}]})"));
    ASSERT_EQ(rows.size(), 3u);
    for (const std::string& row : rows) {
        EXPECT_EQ(row.find_last_of("0123456789", 34), 34u) << row;  // column 35
        EXPECT_EQ(row.size(), 46u) << row;
    }
}

// A value wider than its column is never cut. The row grows right up to the line width (as it
// always has), then the name or label column narrows (a name to no less than 8), then the
// value moves to a line of its own, right-aligned, continuing on full lines when it is longer
// than the line.
TEST(EscposWideValues, RowsGiveWideValuesTheRoomTheyNeed) {
    const std::string e40 = text::fixed2(1e40);       // 44 characters
    const std::string e45_five = text::fixed2(5e45);  // 49
    const std::string e70 = text::fixed2(1e70);       // 74
    const std::string chai = R"("name": "Masala Chai Large")";
    const std::string coffee = R"("name": "Filter Coffee with Cardamom and Jaggery Large Mug")";
    const struct {
        const char* label;
        std::string receipt;  // JSON members
        std::size_t block;    // 2: items, 3: money rows, 4: TOTAL
        std::vector<std::string> lines;
    } cases[] = {
        {"amount one too wide: name cut by one",
         R"("items": [{)" + chai + R"(, "price": 1234567890}])",
         2,
         {"Masala Chai L    1 1234567890.00"}},
        {"long quantity and amount share the room",
         R"("items": [{)" + chai + R"(, "qty": 1234567.5, "price": 1}])",
         2,
         {"Masala Ch 1.23457e+06 1234567.50"}},
        {"name at its narrowest still too wide: amount below",
         R"("items": [{)" + chai + R"(, "price": 1e17}])",
         2,
         {"Masala Chai La    1", spaces(11) + "100000000000000000.00"}},
        {"wide quantity keeps the row, amount below",
         R"("items": [{)" + chai + R"(, "qty": 1e20, "price": 1}])",
         2,
         {"Masala Cha 100000000000000000000", spaces(8) + "100000000000000000000.00"}},
        {"quantity and amount each below the name",
         R"("items": [{)" + chai + R"(, "qty": 1e30, "price": 1}])",
         2,
         {"Masala Chai La", " 1000000000000000019884624838656", spaces(30) + "10",
          "00000000000000019884624838656.00"}},
        {"nameless row is trimmed, the amount line is not",
         R"("items": [{"price": 1e17}])",
         2,
         {"1", spaces(11) + "100000000000000000.00"}},
        {"48 columns",
         R"("paper_width": "80", "items": [{)" + coffee + R"(, "price": 1e25}])",
         2,
         {"Filter Coffee    1 10000000000000000905969664.00"}},
        {"64 columns",
         R"("paper_width": "112", "items": [{)" + coffee + R"(, "price": 1e40}])",
         2,
         {"Filter Coffee" + spaces(5) + "1 " + e40}},
        {"64 columns, longer than the line",
         R"("paper_width": "112", "items": [{"name": "Tea", "price": 1e70}])",
         2,
         {"Tea" + spaces(47) + "1", spaces(54) + e70.substr(0, 10), e70.substr(10)}},
        {"label padding gives way",
         R"("subtotal": 1234567890123456)",
         3,
         {"Subtotal     1234567890123456.00", "Discount       -      0.00",
          "Taxable Value         0.00", "CGST                  0.00",
          "SGST                  0.00"}},
        {"label alone, the minus sign with the value",
         R"("discount": 1e20, "taxable_value": 1e18)",
         3,
         {"Subtotal              0.00", "Discount", spaces(7) + "-100000000000000000000.00",
          "Taxable Value", spaces(10) + "1000000000000000000.00", "CGST                  0.00",
          "SGST                  0.00"}},
        {"TOTAL of 1e20", R"("total": 1e20)", 4, {"TOTAL   100000000000000000000.00"}},
        {"TOTAL at 48 columns",
         R"("paper_width": "80", "total": 1e40)",
         4,
         {"TOTAL", spaces(4) + e40}},
        {"64 columns: CGST fits as it always did, the discount label gives way",
         R"("paper_width": "112", "cgst": 1e40, "discount": 5e45)",
         3,
         {"Subtotal              0.00", "Discount" + spaces(6) + "-" + e45_five,
          "Taxable Value         0.00", "CGST" + spaces(12) + e40, "SGST                  0.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(block(render("{" + c.receipt + "}"), c.block), c.lines);
    }
}

// Every line of a TOTAL that takes more than one is emphasised.
TEST(EscposWideValues, EveryLineOfAWideTotalIsEmphasised) {
    EXPECT_THAT(render(R"({"paper_width": "80", "total": 1e40})"),
                HasSubstr(BOLD + "TOTAL\n" + spaces(4) + text::fixed2(1e40) + "\n" + NOT_BOLD));
}

// Across magnitudes and widths, each row's characters without its spaces are exactly its
// label or name and its values' full texts, and no line is wider than the paper.
TEST(EscposWideValues, NoValueIsCutAtAnyWidthOrMagnitude) {
    const auto without_spaces = [](const std::vector<std::string>& lines) {
        std::string joined;
        for (const std::string& line : lines) {
            for (char c : line) {
                if (c != ' ') joined += c;
            }
        }
        return joined;
    };
    for (const char* paper : {"58", "80", "112"}) {
        const std::size_t width = escpos_line_width(paper);
        for (int exponent = 0; exponent <= 308; exponent += 7) {
            const std::string number = "1.5e" + std::to_string(exponent);
            const double value = std::stod(number);
            SCOPED_TRACE(std::string(paper) + " " + number);
            const std::string stream =
                render(std::string(R"({"paper_width": ")") + paper + R"(", "items": [{"name": "Tea",
                "qty": )" +
                       number + R"(, "price": )" + number + R"(}, {"name": "Chai", "qty":
                1234567.5, "price": )" +
                       number + R"(}], "subtotal": )" + number + R"(, "discount": )" + number +
                       R"(, "taxable_value": )" + number + R"(, "cgst": )" + number +
                       R"(, "sgst": )" + number + R"(, "total": )" + number + "}");
            for (const std::string& line : printed_lines(stream)) {
                ASSERT_LE(line.size(), width) << line;
            }
            const std::string money = text::fixed2(value);
            EXPECT_EQ(without_spaces(item_rows(stream)),
                      "Tea" + text::quantity_text(value) + text::fixed2(value * value) + "Chai" +
                          text::quantity_text(1234567.5) + text::fixed2(1234567.5 * value));
            EXPECT_EQ(without_spaces(block(stream, 3)), "Subtotal" + money + "Discount-" + money +
                                                            "TaxableValue" + money + "CGST" +
                                                            money + "SGST" + money);
            EXPECT_EQ(without_spaces(block(stream, 4)), "TOTAL" + money);
        }
    }
}

// 10,000 items print; one more, or rows so wide that the stream passes 4 MiB, fail with a
// clear message instead of printing metres of paper.
TEST(EscposLimits, ItemCountAndStreamSizeAreBounded) {
    const auto receipt = [](std::size_t count, const char* item, const char* paper) {
        json::Array items;
        for (std::size_t i = 0; i < count; ++i) items.push_back(json::parse(item));
        json::Object object;
        object.set("paper_width", paper);
        object.set("items", std::move(items));
        return json::Value(std::move(object));
    };
    const char* plain = R"({"name": "Filter Coffee with Cardamom and Jaggery Large Mug",
                            "qty": 2, "price": 12.5})";
    EXPECT_EQ(item_rows(escpos_receipt(receipt(10000, plain, "112"))).size(), 10000u);
    const auto message_of = [](const json::Value& value) -> std::string {
        try {
            escpos_receipt(value);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(rendered)";
    };
    EXPECT_EQ(message_of(receipt(10001, plain, "112")), "Receipt has too many items (limit 10000)");
    EXPECT_EQ(message_of(receipt(10000, R"({"qty": 1e300, "price": 1})", "58")),
              "Receipt is too large to print (limit 4 MiB)");
}

TEST(EscposText, ControlCharactersNeverReachThePrinter) {
    const std::string stream = render(
        "{\"shop_name\": \"Bad\\u001b@Shop\\u001d\\u0056\\u0000\", "
        "\"address\": \"a\\tb\\rc\\u007fd\\u0007e\", "
        "\"items\": [{\"name\": \"\\u001bE\\u0001Bold\"}], "
        "\"payment\": \"Card \\u001b\", "
        "\"footer\": \"Line one\\nLine two\"}");
    const std::vector<std::string> lines = printed_lines(stream);
    EXPECT_EQ(lines[0], "Bad@ShopV");
    EXPECT_EQ(lines[1], "abcde");
    EXPECT_THAT(lines, Contains("Payment: Card "));  // trimmed before the ESC was dropped
    EXPECT_THAT(item_rows(stream), ElementsAre("EBold" + spaces(11) + "1" + spaces(7) + "0.00"));
    // The line feed in the footer stays and starts a second centred line.
    EXPECT_THAT(stream, HasSubstr(CENTRE + "Line one\nLine two\n" + LEFT + FEED_AND_CUT));
    // Only the commands of the layout itself: ESC @, 4 × ESC a, 2 × ESC E, 2 × GS !, GS V.
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '\x1b'), 7);
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '\x1d'), 3);
}

TEST(EscposText, CharactersOutsideAsciiAreMappedBeforeLinesAreCut) {
    // Thirty-two euro signs then letters: the signs print as nothing and take no room.
    std::string shop;
    for (int i = 0; i < 32; ++i) shop += "\u20ac";
    json::Object receipt;
    receipt.set("shop_name", shop + "Visible");
    receipt.set("phone", "\u260e 0123");
    const std::vector<std::string> lines = printed_lines(escpos_receipt(json::Value(receipt)));
    EXPECT_EQ(lines[0], "Visible");
    // The sign goes before the line is trimmed, so the centred number has no space before it.
    EXPECT_EQ(lines[1], "0123");
}

// In ASCII mode each letter is mapped to ASCII before a row is padded and cut, so the
// quantities and amounts of rows with accented or other scripts' names stand in the same
// columns as those of plain rows, at every width.
TEST(EscposAscii, RowsWithLettersOutsideAsciiKeepTheirColumns) {
    const struct {
        const char* name;
        const char* shown;  // the name as the row prints it, before it is cut to its column
    } cases[] = {
        {"Masala Chai", "Masala Chai"},
        {"Cr\u00e8me br\u00fbl\u00e9e", "Creme brulee"},
        {"Samosa \u0938\u092e\u094b\u0938\u093e", "Samosa"},
        {"\u0938\u092e\u094b\u0938\u093e Samosa", "Samosa"},
        {"\u00dcn\u00efc\u00f6d\u00e9", "Unicode"},
        {"Stra\u00dfenbrot Gro\u00df", "Strassenbrot Gross"},
        {"Sm\u00f8rrebr\u00f8d \u00c6ble", "Smorrebrod AEble"},
        {"\u0141\u00f3d\u017a pierogi", "Lodz pierogi"},
        {"Pho\u031b\u0309 b\u00f2", "Pho bo"},  // combining horn and hook after an ASCII o
        {"\u20b9 Special", "Special"},
    };
    for (const char* paper : {"58", "80", "112"}) {
        const std::size_t width = escpos_line_width(paper);
        const std::size_t names = width - 18;
        json::Array items;
        for (const auto& c : cases) {
            json::Object item;
            item.set("name", c.name);
            item.set("qty", 12);
            item.set("price", 1.5);
            items.push_back(json::Value(std::move(item)));
        }
        json::Object receipt;
        receipt.set("paper_width", paper);
        receipt.set("items", std::move(items));
        const std::vector<std::string> rows = item_rows(escpos_receipt(json::Value(receipt)));
        ASSERT_EQ(rows.size(), std::size(cases)) << paper;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(std::string(paper) + ": " + cases[i].name);
            std::string name = std::string(cases[i].shown).substr(0, names);
            EXPECT_EQ(rows[i], name + spaces(names - name.size()) + "   12      18.00");
        }
    }
}

// A name with no letter that ASCII can show leaves its column blank instead of pulling the
// row to the left; a row without any name starts at its quantity, as it always has.
TEST(EscposAscii, ANameOfOtherLettersOnlyKeepsItsColumnBlank) {
    EXPECT_THAT(item_rows(render(R"({"items": [
        {"name": "\u0938\u092e\u094b\u0938\u093e", "qty": 2, "price": 15},
        {"name": "\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd", "qty": 1, "price": 40},
        {"qty": 1, "price": 5}]})")),
                ElementsAre(spaces(18) + "2" + spaces(6) + "30.00",
                            spaces(18) + "1" + spaces(6) + "40.00", "1" + spaces(7) + "5.00"));
}

TEST(EscposFailure, RejectedReceipts) {
    const std::string huge = "1" + std::string(400, '0');
    const struct {
        std::string json;
        const char* message;
    } cases[] = {
        {"[]", "object"},
        {"\"receipt\"", "object"},
        {"null", "object"},
        {R"({"items": null})", "items"},
        {R"({"items": 2})", "items"},
        {R"({"items": true})", "items"},
        {R"({"items": "Tea"})", "items"},
        {R"({"items": {"name": "Tea"}})", "items"},
        {R"({"items": [{"name": "Tea"}, "Coffee"]})", "item"},
        {R"({"items": [[]]})", "item"},
        {R"({"items": [{"qty": )" + huge + "}]}", "Number too large to print: 1000"},
        {R"({"items": [{"price": -)" + huge + "}]}", "Number too large to print: -1000"},
        {R"({"discount": )" + huge + "}", "Number too large to print"},
        {R"({"total": )" + huge + "}", "Number too large to print"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 40));
        try {
            render(c.json);
            ADD_FAILURE() << "rendered";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

}  // namespace
}  // namespace quillbarrow::printing
