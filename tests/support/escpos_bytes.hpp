#pragma once

// ESC/POS commands spelt out byte by byte, for tests that compare streams as a printer reads
// them. They are written apart from the renderer's own table (escpos_commands.hpp), so that a
// wrong byte there is caught rather than copied.

#include <string>

namespace quillbarrow::testing::escpos_bytes {

inline const std::string INITIALISE{'\x1b', '@'};           // ESC @
inline const std::string CENTRE{'\x1b', 'a', '\x01'};       // ESC a 1
inline const std::string LEFT{'\x1b', 'a', '\x00'};         // ESC a 0
inline const std::string DOUBLE_SIZE{'\x1d', '!', '\x11'};  // GS ! 0x11
inline const std::string NORMAL_SIZE{'\x1d', '!', '\x00'};  // GS ! 0
inline const std::string BOLD{'\x1b', 'E', '\x01'};         // ESC E 1
inline const std::string NOT_BOLD{'\x1b', 'E', '\x00'};     // ESC E 0
// Three line feeds, then GS V 0: the full cut.
inline const std::string FEED_AND_CUT{'\n', '\n', '\n', '\x1d', 'V', '\x00'};
// ESC p 0 25 250: a pulse on pin 2, 50 ms on and 500 ms off.
inline const std::string DRAWER_PULSE{'\x1b', 'p', '\x00', '\x19', '\xfa'};
// GS v 0 0: a raster picture at normal size; its width in bytes and height follow.
inline const std::string RASTER_PICTURE{'\x1d', 'v', '0', '\x00'};

}  // namespace quillbarrow::testing::escpos_bytes
