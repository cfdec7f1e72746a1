#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillbarrow::printing {

// The ESC/POS byte stream of a receipt payload at the width its `paper_width` selects.
// Throws std::runtime_error when the receipt can't be rendered.
std::string escpos_receipt(const json::Value& receipt);

// The line width in characters for a receipt's paper_width text: 48 for "80", 64 for "110"
// and "112", else 32.
std::size_t escpos_line_width(std::string_view paper_width);

}  // namespace quillbarrow::printing
