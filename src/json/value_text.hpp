#pragma once

// The "text of a value" rule that settings, receipts and service answers share.

#include <string>

#include "json/value.hpp"

namespace quillbarrow::json {

// True for the values that count as nothing: null, false, the number 0 (integer or double, of
// either sign), "", [] and {}.
bool is_false_like(const Value& value);

// True only for the value true: a missing (nullptr) value, "true" and 1 are not.
bool is_true(const Value* value);

// The text of a value, untrimmed: "" for a missing (nullptr) or false-like value; a string as
// itself, an integer as its digits, a double as its shortest text, true as "true", and arrays
// and objects as their compact JSON.
std::string text_of(const Value* value);

}  // namespace quillbarrow::json
