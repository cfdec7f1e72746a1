#include "printing/documents/receipt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.hpp"

namespace quillbarrow::printing::receipt {
namespace {

using ::testing::HasSubstr;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

// The digits of DBL_MAX: the largest integer that still converts.
constexpr const char* DBL_MAX_DIGITS =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
    "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
    "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
    "738177180919299881250404026184124858368";

json::Object object_of(std::string_view json_text) {
    return json::parse(json_text).as_object();
}

// Equal doubles, with nan equal to nan and the sign of zero significant.
bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

struct CleanCase {
    const char* json;  // the value of key "v"; nullptr for a missing key
    const char* text;
};

TEST(ReceiptClean, ValuesBecomeTrimmedText) {
    const CleanCase cases[] = {
        {nullptr, ""},
        {"null", ""},
        {"false", ""},
        {"0", ""},
        {"-0", ""},
        {"0.0", ""},
        {"-0.0", ""},
        {"\"\"", ""},
        {"[]", ""},
        {"{}", ""},
        {"\"  Corner Stores \\t\"", "Corner Stores"},
        {"\"\\u001c\\u3000 x \\u00a0\\u001f\"", "x"},
        {"\"   \"", ""},
        {"\"\\u001f\\u000b Till 3 \\u001c\\f\\r\\n\"", "Till 3"},
        {"\"0\"", "0"},
        {"-17", "-17"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"12.0", "12.0"},
        {"0.5", "0.5"},
        {"1e16", "1e+16"},
        {"1.5e20", "1.5e+20"},
        {"0.00001", "1e-05"},
        {"1e400", "inf"},
        {"true", "true"},
        {"[1, \"a\"]", "[1, \"a\"]"},
        {"{\"k\": null}", "{\"k\": null}"},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "(missing)");
        if (c.json == nullptr) {
            EXPECT_EQ(clean(nullptr), c.text);
        } else {
            const json::Value value = json::parse(c.json);
            EXPECT_EQ(clean(&value), c.text);
        }
    }
}

TEST(ReceiptFields, EmptyReceiptTakesDefaults) {
    const json::Object receipt;
    EXPECT_EQ(shop_name(receipt), "Quillbarrow");
    EXPECT_EQ(footer(receipt), "Thank You, Visit Again.");
    for (const std::string& empty :
         {address(receipt), phone(receipt), website(receipt), gstin(receipt), payment(receipt),
          bill_id(receipt), created_at(receipt)}) {
        EXPECT_EQ(empty, "");
    }
    EXPECT_EQ(paper_width(receipt), "58");
    EXPECT_EQ(items(receipt), nullptr);
    for (const char* key : {"subtotal", "discount", "taxable_value", "cgst", "sgst", "total"}) {
        EXPECT_EQ(money(receipt, key), 0.0) << key;
    }
}

TEST(ReceiptFields, FirstKeyWithTextWins) {
    EXPECT_EQ(shop_name(object_of(R"({"shop_name": "   ", "business_name": "Mill Cafe"})")),
              "Mill Cafe");
    EXPECT_EQ(shop_name(object_of(R"({"shop_name": 0, "store_name": " Kiosk "})")), "Kiosk");
    EXPECT_EQ(gstin(object_of(R"({"gst_number": "29ABCDE1234F1Z5"})")), "29ABCDE1234F1Z5");
    EXPECT_EQ(gstin(object_of(R"({"GSTIN": "LAST", "gst": "THIRD"})")), "THIRD");
    EXPECT_EQ(gstin(object_of(R"({"GSTIN": "LAST", "gst": null})")), "LAST");
    EXPECT_EQ(phone(object_of(R"({"business_phone": 5550100})")), "5550100");
    EXPECT_EQ(payment(object_of(R"({"payment": "", "mode_of_payment": "Cash"})")), "Cash");
    EXPECT_EQ(footer(object_of(R"({"footer": false, "receipt_footer": "Bye"})")), "Bye");
    EXPECT_EQ(footer(object_of(R"({"footer": "  "})")), "Thank You, Visit Again.");
    EXPECT_EQ(bill_id(object_of(R"({"bill_id": 0})")), "");
    EXPECT_EQ(bill_id(object_of(R"({"bill_id": 1042})")), "1042");
}

TEST(ReceiptFields, HeaderReadsEveryFieldByItsRules) {
    const Header empty = read_header(json::Object{});
    EXPECT_EQ(empty.shop_name, "Quillbarrow");
    EXPECT_EQ(empty.footer, "Thank You, Visit Again.");
    EXPECT_EQ(empty.bill_id + empty.created_at + empty.address + empty.gstin + empty.payment, "");

    const Header full = read_header(object_of(R"({
        "business_name": " Mill Cafe ", "shop_address": "1 Mill Lane", "shop_phone": 5550100,
        "business_website": "mill.example", "gst_number": "29ABCDE1234F1Z5", "bill_id": 1042,
        "created_at": "2026-12-20T18:05:09Z", "mode_of_payment": "Cash",
        "receipt_footer": "Bye"})"));
    EXPECT_EQ(full.shop_name, "Mill Cafe");
    EXPECT_EQ(full.address, "1 Mill Lane");
    EXPECT_EQ(full.phone, "5550100");
    EXPECT_EQ(full.website, "mill.example");
    EXPECT_EQ(full.gstin, "29ABCDE1234F1Z5");
    EXPECT_EQ(full.bill_id, "1042");
    EXPECT_EQ(full.created_at, "2026-12-20 18:05:09");
    EXPECT_EQ(full.payment, "Cash");
    EXPECT_EQ(full.footer, "Bye");
}

TEST(ReceiptItems, ItemRowReadsNameQuantityPriceAndAmount) {
    const ItemRow row = read_item(json::parse(R"({"name": " Tea ", "qty": "2", "price": "12.5"})"));
    EXPECT_EQ(row.name, "Tea");
    EXPECT_EQ(row.quantity, 2.0);
    EXPECT_EQ(row.price, 12.5);
    EXPECT_EQ(row.amount, 25.0);
    EXPECT_TRUE(std::signbit(read_item(json::parse(R"({"qty": -1})")).amount));
    EXPECT_THROW(read_item(json::Value("Tea")), RenderError);
}

TEST(ReceiptFields, CreatedAtKeepsNineteenCodePointsWithoutT) {
    EXPECT_EQ(created_at(object_of(R"({"created_at": "2026-12-20T18:05:09.123456+05:30"})")),
              "2026-12-20 18:05:09");
    EXPECT_EQ(created_at(object_of(R"({"created_at": "2026-12-20"})")), "2026-12-20");
    EXPECT_EQ(created_at(object_of(R"({"created_at": "  Tue 20 Dec 2026 at 18:05 "})")),
              " ue 20 Dec 2026 at ");  // every capital T, not only the time's
    // Code points, not bytes: each of these takes three bytes.
    std::string ideographs;
    for (int i = 0; i < 19; ++i) ideographs += "\u3007";
    json::Object receipt;
    receipt.set("created_at", ideographs + "\u3007T");
    EXPECT_EQ(created_at(receipt), ideographs);
}

TEST(ReceiptFields, PaperWidthIsTheCleanedText) {
    const struct {
        const char* json;
        const char* width;
    } cases[] = {
        {R"({})", "58"},
        {R"({"paper_width": ""})", "58"},
        {R"({"paper_width": null})", "58"},
        {R"({"paper_width": false})", "58"},
        {R"({"paper_width": 0})", "58"},
        {R"({"paper_width": " 80 "})", "80"},
        {R"({"paper_width": 80})", "80"},
        {R"({"paper_width": 80.0})", "80.0"},
        {R"({"paper_width": "A4"})", "A4"},
        {R"({"paper_width": "80mm"})", "80mm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paper_width(object_of(c.json)), c.width) << c.json;
    }
}

TEST(ReceiptItems, AcceptedAndRejectedForms) {
    for (const char* none : {R"({})", R"({"items": ""})", R"({"items": {}})"}) {
        EXPECT_EQ(items(object_of(none)), nullptr) << none;
    }
    const json::Object with_items = object_of(R"({"items": [{"name": "Tea"}, {}]})");
    ASSERT_NE(items(with_items), nullptr);
    EXPECT_EQ(items(with_items)->size(), 2u);
    EXPECT_EQ(items(object_of(R"({"items": []})"))->size(), 0u);

    for (const char* rejected : {R"({"items": null})", R"({"items": 0})", R"({"items": 3.5})",
                                 R"({"items": true})", R"({"items": false})", R"({"items": " "})",
                                 R"({"items": "Tea"})", R"({"items": {"name": "Tea"}})"}) {
        const json::Object receipt = object_of(rejected);
        EXPECT_THROW(items(receipt), RenderError) << rejected;
    }

    for (const char* not_object : {"null", "1", "\"Tea\"", "[]", "true"}) {
        EXPECT_THROW(item_object(json::parse(not_object)), RenderError) << not_object;
    }
    EXPECT_THROW(as_receipt(json::parse("[]")), RenderError);
    EXPECT_THROW(as_receipt(json::parse("\"receipt\"")), RenderError);
}

struct NumberCase {
    const char* json;  // the value; nullptr for a missing key
    double qty;
    double money;
};

TEST(ReceiptNumbers, QuantityAndMoneyRules) {
    const NumberCase cases[] = {
        // Values that take the default.
        {nullptr, 1, 0},
        {"null", 1, 0},
        {"false", 1, 0},
        {"0", 1, 0},
        {"0.0", 1, 0},
        {"-0.0", 1, 0},
        {"\"\"", 1, 0},
        // Numbers, true and decimal strings.
        {"\"0\"", 0, 0},
        {"\"-0\"", -0.0, -0.0},
        {"true", 1, 1},
        {"7", 7, 7},
        {"-3", -3, -3},
        {"2.5", 2.5, 2.5},
        {"1e400", INF, INF},
        {"123456789012345678901234567890", 1.2345678901234568e29, 1.2345678901234568e29},
        {"\"2\"", 2, 2},
        {"\" 12.5\\n\"", 12.5, 12.5},
        {"\"+3\"", 3, 3},
        {"\"-4.5e1\"", -45, -45},
        {"\"1E2\"", 100, 100},
        {"\".5\"", 0.5, 0.5},
        {"\"5.\"", 5, 5},
        {"\"inf\"", INF, INF},
        {"\"+Infinity\"", INF, INF},
        {"\"-INFINITY\"", -INF, -INF},
        {"\"NaN\"", NAN_VALUE, NAN_VALUE},
        {"\"1e400\"", INF, INF},
        {"\"-1e400\"", -INF, -INF},
        {"\"1e-400\"", 0, 0},
        {"\"-0.0001e-99999999999999999999\"", -0.0, -0.0},
        // Unconvertible values.
        {"\"   \"", 1, 0},
        {"\"1,5\"", 1, 0},
        {"\"two\"", 1, 0},
        {"\"12abc\"", 1, 0},
        {"\"0x10\"", 1, 0},
        {"\"nan(1)\"", 1, 0},
        {"\"infin\"", 1, 0},
        {"\"+-1\"", 1, 0},
        {"\"++1\"", 1, 0},
        {"\"1_000\"", 1, 0},
        {"\"1e\"", 1, 0},
        {"[]", 1, 0},
        {"[2]", 1, 0},
        {"{}", 1, 0},
        {"{\"v\": 2}", 1, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "(missing)");
        json::Object item;
        if (c.json != nullptr) {
            const json::Value value = json::parse(c.json);
            item.set("qty", value);
            item.set("price", value);
            item.set("total", value);
        }
        EXPECT_PRED2(same_double, quantity(item), c.qty);
        EXPECT_PRED2(same_double, price(item), c.money);
        EXPECT_PRED2(same_double, money(item, "total"), c.money);
    }
}

TEST(ReceiptNumbers, AmountIsQuantityTimesPrice) {
    EXPECT_EQ(amount(object_of(R"({"qty": "2", "price": "12.5"})")), 25.0);
    EXPECT_EQ(amount(object_of(R"({"qty": 0, "price": 3})")), 3.0);
    EXPECT_EQ(amount(object_of(R"({"qty": "0", "price": 3})")), 0.0);
    EXPECT_EQ(amount(object_of(R"({"qty": "two", "price": 4.25})")), 4.25);
    EXPECT_EQ(amount(object_of(R"({"qty": 3, "price": 0.1})")), 3 * 0.1);  // not rounded
    EXPECT_TRUE(std::signbit(amount(object_of(R"({"qty": -1})"))));
}

TEST(ReceiptNumbers, IntegerBeyondDoubleFails) {
    const std::string huge = std::string("1") + std::string(400, '0');
    for (const char* key : {"qty", "price", "total"}) {
        SCOPED_TRACE(key);
        json::Object item;
        item.set(key, json::Integer{huge});
        try {
            if (std::string_view(key) == "qty") quantity(item);
            if (std::string_view(key) == "price") price(item);
            if (std::string_view(key) == "total") money(item, "total");
            ADD_FAILURE() << "no failure";
        } catch (const RenderError& error) {
            EXPECT_THAT(error.what(), HasSubstr("Number too large to print: 1000000000"));
            EXPECT_LT(std::string_view(error.what()).size(), 80u);
        }
    }
    json::Object negative;
    negative.set("qty", json::Integer{"-" + huge});
    EXPECT_THROW(quantity(negative), RenderError);

    json::Object largest;
    largest.set("price", json::Integer{DBL_MAX_DIGITS});
    EXPECT_EQ(price(largest), std::numeric_limits<double>::max());
    // A string of the same digits is parsed as a decimal text and overflows to infinity instead.
    largest.set("price", huge);
    EXPECT_EQ(price(largest), INF);
}

// The bound sits where both renderers read the items, so the A4 invoice keeps it too.
TEST(ReceiptItems, AtMostTenThousand) {
    const auto with_items = [](std::size_t count) {
        json::Object receipt;
        receipt.set("items", json::Array(count, json::Value(json::Object{})));
        return receipt;
    };
    EXPECT_EQ(items(with_items(MAX_ITEMS))->size(), 10000u);
    try {
        items(with_items(MAX_ITEMS + 1));
        FAIL() << "accepted 10,001 items";
    } catch (const RenderError& error) {
        EXPECT_STREQ(error.what(), "Receipt has too many items (limit 10000)");
    }
}

TEST(ReceiptItems, NameIsCleaned) {
    EXPECT_EQ(item_name(object_of(R"({"name": "  Masala Chai "})")), "Masala Chai");
    EXPECT_EQ(item_name(object_of(R"({})")), "");
    EXPECT_EQ(item_name(object_of(R"({"name": 42})")), "42");
}

}  // namespace
}  // namespace quillbarrow::printing::receipt
