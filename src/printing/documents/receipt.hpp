#pragma once

// The receipt payload: its fields, key aliases and the rules that turn raw JSON values into
// text and numbers, and the receipt model that both renderers (ESC/POS and the A4 invoice)
// print from, so a receipt reads the same on either.
//
// The model's header is read at once, since none of its fields can fail; items and amounts are
// read row by row, so that a renderer meets a bad item or amount at the point where it draws it.

#include <array>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/value.hpp"

namespace quillbarrow::printing::receipt {

// A receipt that can't be rendered (wrong kind of receipt, items or item, or an integer too
// large for a double). Of kind bad_request: the receipt's sender has to mend it.
class RenderError : public Error {
public:
    explicit RenderError(const std::string& message) : Error(ErrorKind::bad_request, message) {}
};

// Key lists of the header and footer fields, in lookup order.
inline constexpr std::array<std::string_view, 3> SHOP_NAME_KEYS{"shop_name", "business_name",
                                                                "store_name"};
inline constexpr std::array<std::string_view, 3> ADDRESS_KEYS{"address", "shop_address",
                                                              "business_address"};
inline constexpr std::array<std::string_view, 4> PHONE_KEYS{"phone", "phone_number", "shop_phone",
                                                            "business_phone"};
inline constexpr std::array<std::string_view, 3> WEBSITE_KEYS{"website", "shop_website",
                                                              "business_website"};
inline constexpr std::array<std::string_view, 4> GSTIN_KEYS{"gstin", "gst_number", "gst", "GSTIN"};
inline constexpr std::array<std::string_view, 3> PAYMENT_KEYS{"payment_method", "payment",
                                                              "mode_of_payment"};
inline constexpr std::array<std::string_view, 2> FOOTER_KEYS{"footer", "receipt_footer"};

inline constexpr std::string_view DEFAULT_SHOP_NAME = "Quillbarrow";
inline constexpr std::string_view DEFAULT_FOOTER = "Thank You, Visit Again.";

// The receipt as an object; throws RenderError when it is not one.
const json::Object& as_receipt(const json::Value& receipt);

// The text of a value (nullptr for a missing key): "" for null, false, 0, "", [] and {};
// a string as itself; an integer as its digits; a double as its shortest text; then trimmed.
std::string clean(const json::Value* value);

// The cleaned text of the first key whose text is non-empty, else `fallback`.
template <std::size_t N>
std::string first_value(const json::Object& receipt, const std::array<std::string_view, N>& keys,
                        std::string_view fallback = "") {
    for (std::string_view key : keys) {
        std::string text = clean(receipt.find(key));
        if (!text.empty()) return text;
    }
    return std::string(fallback);
}

// Header and footer fields with their defaults.
std::string shop_name(const json::Object& receipt);
std::string address(const json::Object& receipt);
std::string phone(const json::Object& receipt);
std::string website(const json::Object& receipt);
std::string gstin(const json::Object& receipt);
std::string payment(const json::Object& receipt);
std::string footer(const json::Object& receipt);
std::string bill_id(const json::Object& receipt);
// The first 19 code points of the text, every "T" replaced by a space.
std::string created_at(const json::Object& receipt);
// The untouched text of `paper_width` (cleaned, so trimmed), "58" when empty.
std::string paper_width(const json::Object& receipt);

// The most items a receipt may hold, for every renderer: far more than any bill, and few enough
// that no receipt prints metres of paper or holds the printer for minutes.
inline constexpr std::size_t MAX_ITEMS = 10000;

// The receipt's items: nullptr for no items (missing key, "" or {}); throws RenderError for
// null, a number, a boolean, a non-empty string or a non-empty object, and for more than
// MAX_ITEMS items.
const json::Array* items(const json::Object& receipt);
// One item as an object; throws RenderError when it is not one.
const json::Object& item_object(const json::Value& item);

// A money value of the receipt (subtotal, discount, ...); 0 by default.
double money(const json::Object& object, std::string_view key);
// An item's quantity (default 1; unconvertible gives 1.0) and price (default 0).
double quantity(const json::Object& item);
double price(const json::Object& item);
// quantity × price in double precision, not rounded.
double amount(const json::Object& item);
// The item's cleaned name.
std::string item_name(const json::Object& item);

// The header and footer texts of a receipt, with their defaults.
struct Header {
    std::string shop_name;
    std::string address;
    std::string phone;
    std::string website;
    std::string gstin;
    std::string bill_id;
    std::string created_at;
    std::string payment;
    std::string footer;
};
Header read_header(const json::Object& receipt);

// One item as a row prints it.
struct ItemRow {
    std::string name;  // cleaned; "" when it has none
    double quantity = 1;
    double price = 0;
    double amount = 0;  // quantity × price
};
// Throws RenderError when the item is not an object or holds an integer too large for a double.
ItemRow read_item(const json::Value& item);

// A row of money between the items and the total, or the total itself. A deducted row's value
// is taken off the bill: the ESC/POS receipt prints a fixed minus before the value as stored,
// the invoice shows the value negated.
struct SummaryRow {
    std::string_view label;
    std::string_view key;
    bool deducted = false;
};
inline constexpr std::array<SummaryRow, 5> SUMMARY_ROWS{{
    {"Subtotal", "subtotal"},
    {"Discount", "discount", true},
    {"Taxable Value", "taxable_value"},
    {"CGST", "cgst"},
    {"SGST", "sgst"},
}};
inline constexpr SummaryRow TOTAL_ROW{"TOTAL", "total"};

// The longest `qr` text, in bytes, that a receipt prints as a QR code.
inline constexpr std::size_t QR_MAX_BYTES = 700;
// The cleaned `qr` text, printed as a QR code after the footer; "" for none. Throws
// RenderError when it is longer than QR_MAX_BYTES.
std::string qr_text(const json::Object& receipt);
// True when `open_drawer` is the JSON value true: the receipt opens the cash drawer.
bool opens_drawer(const json::Object& receipt);

}  // namespace quillbarrow::printing::receipt
