// QR symbols from libqrencode.

#include <qrencode.h>

#include <memory>

#include "printing/drawing/qr_symbol.hpp"

namespace quillbarrow::printing {
namespace {

// Lets unique_ptr release the symbol through the library's own function on each way out of
// qr_symbol.
struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QrSymbol> qr_symbol(std::string_view data) {
    if (data.empty()) return std::nullopt;
    // Version 0 leaves it to the library to pick the smallest symbol that holds the data; a null
    // result means that it could not encode it.
    std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M));
    if (!code) return std::nullopt;
    QrSymbol symbol;
    symbol.size = code->width;
    symbol.dark.resize(static_cast<std::size_t>(code->width) *
                       static_cast<std::size_t>(code->width));
    // The library keeps other flags in the higher bits of each module's byte; only the lowest bit
    // tells dark from light.
    for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
    return symbol;
}

}  // namespace quillbarrow::printing
