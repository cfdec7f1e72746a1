// The Windows build carries no QR encoder: its preview draws a framed box where the code goes.

#include "printing/drawing/qr_symbol.hpp"

namespace quillbarrow::printing {

std::optional<QrSymbol> qr_symbol(std::string_view) {
    return std::nullopt;
}

}  // namespace quillbarrow::printing
