#pragma once

// The ESC/POS commands, shared by the receipt renderer that writes them and the preview that
// reads its streams back: the renderer sends only the commands here, and command_at knows every
// one of them, so that the preview never shows a command as printed text.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "printing/drawing/mono_bitmap.hpp"

namespace quillbarrow::printing::escpos {

using namespace std::string_view_literals;

// The commands of fixed bytes (sv literals keep the zero bytes).
inline constexpr std::string_view INITIALISE = "\x1b\x40"sv;        // ESC @
inline constexpr std::string_view ALIGN_CENTRE = "\x1b\x61\x01"sv;  // ESC a 1
inline constexpr std::string_view ALIGN_LEFT = "\x1b\x61\x00"sv;    // ESC a 0
inline constexpr std::string_view DOUBLE_SIZE = "\x1d\x21\x11"sv;   // GS ! 0x11
inline constexpr std::string_view NORMAL_SIZE = "\x1d\x21\x00"sv;   // GS ! 0x00
inline constexpr std::string_view EMPHASIS_ON = "\x1b\x45\x01"sv;   // ESC E 1
inline constexpr std::string_view EMPHASIS_OFF = "\x1b\x45\x00"sv;  // ESC E 0
inline constexpr std::string_view FULL_CUT = "\x1d\x56\x00"sv;      // GS V 0
// ESC p 0 25 250: a pulse on drawer pin 2, on for 50 ms and off for 500 ms.
inline constexpr std::string_view DRAWER_PULSE = "\x1b\x70\x00\x19\xfa"sv;

// Every command of fixed bytes that the renderer sends.
inline constexpr std::array<std::string_view, 9> FIXED_COMMANDS{
    INITIALISE,  ALIGN_CENTRE, ALIGN_LEFT, DOUBLE_SIZE,  NORMAL_SIZE,
    EMPHASIS_ON, EMPHASIS_OFF, FULL_CUT,   DRAWER_PULSE,
};

// The kinds of command that a stream may hold.
enum class Command {
    initialise,      // ESC @
    justify,         // ESC a n
    emphasis,        // ESC E n
    drawer_pulse,    // ESC p m t1 t2
    feed_dots,       // ESC J n
    character_size,  // GS ! n
    cut,             // GS V m, and GS V m n for m = 65 or 66
    raster_image,    // GS v 0 m xL xH yL yH, then the picture's bytes
    qr_function,     // GS ( k pL pH, then pL + 256 pH bytes
};

// A command found in a stream, and how many bytes it takes there (its parameters included).
// A command whose bytes the stream cuts short is still found, with its whole length.
struct CommandAt {
    Command command;
    std::size_t length;
};

// The command that starts `bytes` at its first byte (an ESC or GS); none when it isn't one of
// these. Parameters past the end of `bytes` read as 0.
std::optional<CommandAt> command_at(std::string_view bytes);

// ESC J n: prints what the line holds and feeds the paper by `dots` dots (motion units, a dot
// on the printers of 203 dpi), as several commands past 255. Nothing for 0 or less.
std::string feed_dots(int dots);

// GS v 0 with m = 0: the picture at normal density, then its rows. Throws std::invalid_argument
// for a picture wider than 65535 bytes or higher than 65535 dots.
std::string raster_image(const MonoBitmap& picture);

// The widest module a QR code gets, in dots (1 mm at 203 dpi).
inline constexpr int QR_MAX_MODULE_DOTS = 8;

// The smallest QR version (1 to 40) that holds `bytes` bytes in byte mode at error correction
// level M; 0 when none does.
int qr_version(std::size_t bytes);

// The blank margin a reader needs on each side of a QR symbol, in modules.
inline constexpr int QR_QUIET_ZONE_MODULES = 4;

// The module size in dots for a code of `bytes` bytes on a line `dots` wide: the largest that
// fits the symbol and its quiet zone each side, from 1 to QR_MAX_MODULE_DOTS.
int qr_module_dots(std::size_t bytes, int dots);

// GS ( k: model 2 (function 65), the module size (67), error correction M (69), the data (80)
// and print (81). Throws std::invalid_argument for empty data or more than a symbol holds.
std::string qr_code(std::string_view data, int dots);

}  // namespace quillbarrow::printing::escpos
