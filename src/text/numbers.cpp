#include "text/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace quillbarrow::text {

namespace {

// Room for the longest fixed form: 309 integer digits of DBL_MAX, a sign, the point and the
// decimals asked for here.
using Buffer = std::array<char, 400>;

// std::to_chars with a precision rounds the exact binary value and breaks exact ties to the
// even digit, as printf does, so its digits need no correction. The tests pin this down.
template <typename... Format>
std::string to_text(double value, Format... format) {
    Buffer buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format...);
    if (result.ec != std::errc{}) throw std::runtime_error("number does not fit its text buffer");
    return std::string(buffer.data(), result.ptr);
}

// "inf", "-inf" or "nan" (never "-nan"); empty for finite values.
std::string_view non_finite_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return {};
}

}  // namespace

std::string shortest_double(double value) {
    if (const auto special = non_finite_text(value); !special.empty()) return std::string(special);

    // Shortest round-trip digits in the form [-]d[.ddd]e±XX.
    const std::string scientific = to_text(value, std::chars_format::scientific);
    const std::size_t e_pos = scientific.find('e');
    const bool negative_exponent = scientific[e_pos + 1] == '-';
    int exponent = 0;
    std::from_chars(scientific.data() + e_pos + 2, scientific.data() + scientific.size(), exponent);
    if (negative_exponent) exponent = -exponent;
    if (exponent < -4 || exponent >= 16) return scientific;

    const bool negative = scientific.front() == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e_pos; ++i) {
        if (scientific[i] != '.') digits.push_back(scientific[i]);
    }

    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, integer_digits);
        out += '.';
        out.append(digits, integer_digits);
    }
    return out;
}

std::string fixed2(double value) {
    if (const auto special = non_finite_text(value); !special.empty()) return std::string(special);
    return to_text(value, std::chars_format::fixed, 2);
}

std::string grouped_fixed2(double value) {
    const std::string plain = fixed2(value);
    if (!std::isfinite(value)) return plain;

    const std::size_t first_digit = plain.front() == '-' ? 1 : 0;
    const std::size_t point = plain.find('.');
    const std::size_t integer_digits = point - first_digit;

    std::string out = plain.substr(0, first_digit);
    for (std::size_t i = 0; i < integer_digits; ++i) {
        if (i > 0 && (integer_digits - i) % 3 == 0) out.push_back(',');
        out.push_back(plain[first_digit + i]);
    }
    out.append(plain, point);
    return out;
}

std::string quantity_text(double value) {
    if (const auto special = non_finite_text(value); !special.empty()) return std::string(special);
    if (value == std::trunc(value)) {
        if (value == 0) return "0";  // also for negative zero
        return to_text(value, std::chars_format::fixed, 0);
    }
    // Matches printf's %g: six significant digits, fixed for exponents in [-4, 6), trailing
    // zeros and a bare point dropped, at least two exponent digits.
    return to_text(value, std::chars_format::general, 6);
}

}  // namespace quillbarrow::text
