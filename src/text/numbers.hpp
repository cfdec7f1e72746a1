#pragma once

// Locale-independent number texts, built on std::to_chars so that every platform writes the
// same digits.

#include <string>

namespace quillbarrow::text {

// The shortest digits that read back to the same double, in fixed notation with at least one
// digit after the point when the decimal exponent lies in [-4, 16), otherwise one digit, the
// point and the remaining digits (if any), 'e', a sign and at least two exponent digits.
// 12.0 -> "12.0", 1e16 -> "1e+16", 1.5e20 -> "1.5e+20", 0.00001 -> "1e-05".
// Infinities and not-a-number give "inf", "-inf" and "nan".
std::string shortest_double(double value);

// Two decimals in fixed notation, rounded from the exact binary value to the nearest hundredth
// with ties to even (0.125 -> "0.12", 2.675 -> "2.67"); negative zero keeps its sign; no
// grouping; "inf", "-inf", "nan".
std::string fixed2(double value);

// Like fixed2, with "," between groups of three integer digits of the rounded value
// (999.999 -> "1,000.00", 1234.5 -> "1,234.50").
std::string grouped_fixed2(double value);

// Six significant digits, rounded from the exact value with ties to even; fixed notation when
// the rounded value's decimal exponent lies in [-4, 6), else exponent notation with a sign and
// at least two digits; trailing zeros and a trailing point dropped. Whole values are written as
// integers (2.0 -> "2", -0.0 -> "0", 1e20 -> "100000000000000000000"). "inf", "-inf",
// "nan".
std::string quantity_text(double value);

}  // namespace quillbarrow::text
