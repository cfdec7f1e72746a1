#include "printing/documents/receipt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "json/value_text.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing::receipt {

namespace {

// YYYY-MM-DDTHH:MM:SS is 10 + 1 + 8 = 19 characters, so fractions of a second and a zone after it
// are dropped.
constexpr std::size_t CREATED_AT_LENGTH = 19;
// How many leading digits a "too large" message quotes.
constexpr std::size_t QUOTED_DIGITS = 20;

// Missing, null, false, the number 0 and "": values that take a number's default.
bool takes_default(const json::Value* value) {
    if (value == nullptr) return true;
    // An empty array or object is no number either, but it doesn't take the default.
    if (value->is_array() || value->is_object()) return false;
    return json::is_false_like(*value);
}

// The integer arrives as its digits, so its length has no limit here. Past 2^53 the result is the
// nearest double, and past about 1.8e308 the conversion reports out of range and the receipt is
// refused.
double integer_to_double(const json::Integer& integer) {
    const std::string& digits = integer.digits;
    double result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error == std::errc::result_out_of_range) {
        std::string quoted(text::cut(digits, QUOTED_DIGITS));
        // The dots appear just when digits were left out: a number of 400 digits is quoted as its
        // first 20 and "...".
        if (quoted.size() < digits.size()) quoted += "...";
        throw RenderError("Number too large to print: " + quoted);
    }
    // Reading must stop exactly at the end of the text; otherwise a number followed by other
    // characters would pass with its tail ignored.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        throw RenderError("Malformed integer in receipt: " + digits);
    }
    return result;
}

// The sign of the decimal exponent of a decimal number text that from_chars found out of
// range: positive means it overflowed, otherwise it underflowed.
bool overflows(std::string_view number) {
    // from_chars gives the same error for both directions, so the decimal point is located by
    // hand. For 1e400 the magnitude is 1 and the exponent 400, together 401: overflow. For
    // 0.001e-400 they are -2 and -400, together -402: underflow.
    std::size_t pos = 0;
    if (pos < number.size() && number[pos] == '-') ++pos;
    // Position of the first non-zero digit relative to the decimal point.
    std::int64_t magnitude = 0;
    bool seen_point = false;
    bool seen_digit = false;
    for (; pos < number.size(); ++pos) {
        const char c = number[pos];
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            if (!seen_digit && c != '0') seen_digit = true;
            // Digits before the point raise the magnitude from the first non-zero one on, so 123.4
            // gives 3. Zeros between the point and the first non-zero digit lower it, so 0.05
            // gives -1.
            if (seen_digit && !seen_point) ++magnitude;
            if (!seen_digit && seen_point) --magnitude;
        } else {
            break;
        }
    }
    std::int64_t exponent = 0;
    if (pos < number.size() && (number[pos] == 'e' || number[pos] == 'E')) {
        ++pos;
        bool negative = false;
        if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) {
            negative = number[pos] == '-';
            ++pos;
        }
        constexpr std::int64_t cap = std::int64_t{1} << 40;  // far past any double exponent
        for (; pos < number.size() && number[pos] >= '0' && number[pos] <= '9'; ++pos) {
            // Growth stops once the cap is reached, so an exponent of many digits can't overflow
            // the 64-bit integer, while the remaining digits are still consumed.
            if (exponent < cap) exponent = exponent * 10 + (number[pos] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// A decimal floating-point text (sign, exponent, inf/infinity/nan in any case), nothing else.
std::optional<double> parse_decimal(std::string_view number) {
    number = text::trim(number);
    // from_chars takes a leading minus but no plus, so the plus is removed here. "+-5" has to be
    // refused at this point, or it would read as -5.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && number.front() == '-') return std::nullopt;
    }
    // Empty after trimming, or a lone "+". The calls of front() below rely on this check.
    if (number.empty()) return std::nullopt;
    // from_chars also reads "nan(...)"; only the bare word is a number here.
    if (number.find('(') != std::string_view::npos) return std::nullopt;

    double result = 0;
    const char* const end = number.data() + number.size();
    const auto [stop, error] =
        std::from_chars(number.data(), end, result, std::chars_format::general);
    // Tested before the range error, because from_chars also reports where an out-of-range number
    // ends: "1e400x" is no number, whereas "1e400" is an infinity.
    if (stop != end) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too large reads as an infinity, too small as zero, as the nearest double would.
        const bool negative = number.front() == '-';
        // On a range error from_chars leaves the result untouched, so the value is chosen here:
        // "-1e400" becomes minus infinity and "1e-400" becomes 0.
        const double magnitude = overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (error != std::errc{}) return std::nullopt;
    return result;
}

// The number rule shared by money, quantity and price.
double number_value(const json::Value* value, double fallback, double unconvertible) {
    // The default is settled before the kind is looked at, so a quantity given as the number 0
    // counts as 1. The string "0" is not empty, so it is parsed and stays 0.
    if (takes_default(value)) return fallback;
    switch (value->kind()) {
        case json::Value::Kind::integer:
            return integer_to_double(value->as_integer());
        case json::Value::Kind::number:
            return value->as_double();
        case json::Value::Kind::boolean:
            return 1.0;  // false took the default above
        case json::Value::Kind::string:
            // "12.50" gives 12.5, while "abc" or a string of blanks gives the caller's
            // unconvertible value.
            return parse_decimal(value->as_string()).value_or(unconvertible);
        default:
            return unconvertible;
    }
}

}  // namespace

// The reference points into the given value, which must outlive it.
const json::Object& as_receipt(const json::Value& receipt) {
    if (!receipt.is_object()) throw RenderError("Receipt must be a JSON object");
    return receipt.as_object();
}

std::string clean(const json::Value* value) {
    if (value != nullptr && value->is_string()) return std::string(text::trim(value->as_string()));
    // Numbers, true and containers have no surrounding white space to trim.
    return json::text_of(value);
}

std::string shop_name(const json::Object& receipt) {
    return first_value(receipt, SHOP_NAME_KEYS, DEFAULT_SHOP_NAME);
}
std::string address(const json::Object& receipt) {
    return first_value(receipt, ADDRESS_KEYS);
}
std::string phone(const json::Object& receipt) {
    return first_value(receipt, PHONE_KEYS);
}
std::string website(const json::Object& receipt) {
    return first_value(receipt, WEBSITE_KEYS);
}
std::string gstin(const json::Object& receipt) {
    return first_value(receipt, GSTIN_KEYS);
}
std::string payment(const json::Object& receipt) {
    return first_value(receipt, PAYMENT_KEYS);
}
std::string footer(const json::Object& receipt) {
    return first_value(receipt, FOOTER_KEYS, DEFAULT_FOOTER);
}
std::string bill_id(const json::Object& receipt) {
    return clean(receipt.find("bill_id"));
}

// The cut counts code points, so it doesn't split a character. Replacing single bytes afterwards
// is sound because no byte of a multi-byte UTF-8 character equals "T".
std::string created_at(const json::Object& receipt) {
    const std::string full = clean(receipt.find("created_at"));
    std::string result(text::cut(full, CREATED_AT_LENGTH));
    for (char& c : result) {
        if (c == 'T') c = ' ';
    }
    return result;
}

std::string paper_width(const json::Object& receipt) {
    std::string width = clean(receipt.find("paper_width"));
    if (width.empty()) return "58";
    return width;
}

const json::Array* items(const json::Object& receipt) {
    const json::Value* value = receipt.find("items");
    // A missing key means no items, but a key that holds null gets past this test and the ones
    // below and throws at the end.
    if (value == nullptr) return nullptr;
    if (value->is_array()) {
        if (value->as_array().size() > MAX_ITEMS) {
            throw RenderError("Receipt has too many items (limit " + std::to_string(MAX_ITEMS) +
                              ")");
        }
        // An empty list comes back as a pointer to an empty array, not as nullptr, so callers have
        // to cope with both. The pointer is into the receipt.
        return &value->as_array();
    }
    if (value->is_string() && value->as_string().empty()) return nullptr;
    if (value->is_object() && value->as_object().empty()) return nullptr;
    throw RenderError("Receipt items must be a list of item objects");
}

const json::Object& item_object(const json::Value& item) {
    if (!item.is_object()) throw RenderError("Receipt item must be a JSON object");
    return item.as_object();
}

double money(const json::Object& object, std::string_view key) {
    return number_value(object.find(key), 0.0, 0.0);
}

double quantity(const json::Object& item) {
    return number_value(item.find("qty"), 1.0, 1.0);
}

double price(const json::Object& item) {
    return money(item, "price");
}

double amount(const json::Object& item) {
    return quantity(item) * price(item);
}

std::string item_name(const json::Object& item) {
    return clean(item.find("name"));
}

// The values are matched to Header by position. All are strings, so the compiler would not notice
// two of them swapped: keep this order equal to that of the struct.
Header read_header(const json::Object& receipt) {
    return {shop_name(receipt),  address(receipt), phone(receipt),
            website(receipt),    gstin(receipt),   bill_id(receipt),
            created_at(receipt), payment(receipt), footer(receipt)};
}

// Conversion runs quantity first, then price, so when both integers are too large the error quotes
// the quantity.
ItemRow read_item(const json::Value& value) {
    const json::Object& item = item_object(value);
    ItemRow row;
    row.name = item_name(item);
    // The quantity is converted once for its column and the amount.
    row.quantity = quantity(item);
    row.price = price(item);
    row.amount = row.quantity * row.price;
    return row;
}

std::string qr_text(const json::Object& receipt) {
    std::string text = clean(receipt.find("qr"));
    // The limit counts bytes of UTF-8, not characters: 700 bytes pass, 701 throw, and an accented
    // letter of two bytes counts twice.
    if (text.size() > QR_MAX_BYTES) {
        throw RenderError("The qr text is " + std::to_string(text.size()) +
                          " bytes long; a receipt's QR code holds at most " +
                          std::to_string(QR_MAX_BYTES) + " bytes");
    }
    return text;
}

bool opens_drawer(const json::Object& receipt) {
    return json::is_true(receipt.find("open_drawer"));
}

}  // namespace quillbarrow::printing::receipt
