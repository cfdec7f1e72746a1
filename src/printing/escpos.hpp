#pragma once

#include <string>

#include "json/value.hpp"

namespace quillbarrow::printing {

// The ESC/POS byte stream of a receipt payload at the width its `paper_width` selects.
// Throws std::runtime_error when the receipt can't be rendered.
std::string escpos_receipt(const json::Value& receipt);

}  // namespace quillbarrow::printing
