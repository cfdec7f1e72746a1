#pragma once

// The modules of a QR code, so that a preview can draw the code a printer would print.

#include <optional>
#include <string_view>
#include <vector>

namespace quillbarrow::printing {

struct QrSymbol {
    int size = 0;            // modules per side
    std::vector<bool> dark;  // size × size, row by row
    bool is_dark(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The QR code of the data in byte mode at error correction level M, or nothing when this build
// has no QR encoder (the Windows build) or the data doesn't fit a symbol.
std::optional<QrSymbol> qr_symbol(std::string_view data);

}  // namespace quillbarrow::printing
