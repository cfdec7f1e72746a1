#pragma once

// The ESC/POS commands for pictures, QR codes and the cash drawer, shared by the receipt
// renderer and the preview that reads its streams back.

#include <cstddef>
#include <string>
#include <string_view>

#include "printing/mono_bitmap.hpp"

namespace quillbarrow::printing::escpos {

using namespace std::string_view_literals;

// ESC p 0 25 250: a pulse on drawer pin 2, on for 50 ms and off for 500 ms.
inline constexpr std::string_view DRAWER_PULSE = "\x1b\x70\x00\x19\xfa"sv;

// GS v 0 with m = 0: the picture at normal density, then its rows. Throws std::invalid_argument
// for a picture wider than 65535 bytes or higher than 65535 dots.
std::string raster_image(const MonoBitmap& picture);

// The widest module a QR code gets, in dots (1 mm at 203 dpi).
inline constexpr int QR_MAX_MODULE_DOTS = 8;

// The smallest QR version (1 to 40) that holds `bytes` bytes in byte mode at error correction
// level M; 0 when none does.
int qr_version(std::size_t bytes);

// The module size in dots for a code of `bytes` bytes on a line `dots` wide: the largest that
// fits the symbol and its quiet zone of 4 modules each side, from 1 to QR_MAX_MODULE_DOTS.
int qr_module_dots(std::size_t bytes, int dots);

// GS ( k: model 2 (function 65), the module size (67), error correction M (69), the data (80)
// and print (81). Throws std::invalid_argument for empty data or more than a symbol holds.
std::string qr_code(std::string_view data, int dots);

}  // namespace quillbarrow::printing::escpos
