/*
 * Turns dots, pictures and QR data into ESC/POS commands, and measures such commands in a stream
 * so that a reader can step over them. Lengths and sizes go out low byte first, and command_at
 * reads them back the same way. For a QR code, qr_version finds the symbol, qr_module_dots scales
 * it to the line, and qr_code sends the settings before the data and the print command last.
 */
#include "printing/documents/escpos_commands.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quillbarrow::printing::escpos {
namespace {

using namespace std::string_literals;

// Data codewords of each QR version at error correction level M.
constexpr std::array<int, 40> DATA_CODEWORDS_M{
    16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
    415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
    1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

// Only the low 16 bits are written, low byte first, so 300 becomes 2C 01; callers must keep larger
// values out.
void append_le16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// GS ( k pL pH cn=49 fn followed by the parameters.
void append_qr_function(std::string& out, char function, std::string_view parameters) {
    out += "\x1d\x28\x6b"sv;
    append_le16(out, parameters.size() + 2);
    out.push_back('\x31');
    out.push_back(function);
    out += parameters;
}

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;

}  // namespace

std::optional<CommandAt> command_at(std::string_view bytes) {
    // Reading 0 past the end lets a command cut short still be named and measured without touching
    // memory outside the view.
    const auto byte_at = [&](std::size_t at) {
        return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
    };
    const auto le16_at = [&](std::size_t at) {
        return static_cast<std::size_t>(byte_at(at)) |
               (static_cast<std::size_t>(byte_at(at + 1)) << 8);
    };
    if (bytes.empty()) return std::nullopt;
    const unsigned char name = byte_at(1);
    if (bytes[0] == ESC) {
        switch (name) {
            case '@':
                return CommandAt{Command::initialise, 2};
            case 'a':
                return CommandAt{Command::justify, 3};
            case 'E':
                return CommandAt{Command::emphasis, 3};
            case 'p':
                return CommandAt{Command::drawer_pulse, 5};
            case 'J':
                return CommandAt{Command::feed_dots, 3};
            default:
                return std::nullopt;
        }
    }
    if (bytes[0] == GS) {
        if (name == '!') return CommandAt{Command::character_size, 3};
        if (name == 'V') {
            // Functions A and B (65, 66) carry a feed amount.
            const unsigned char mode = byte_at(2);
            return CommandAt{Command::cut,
                             mode == 65 || mode == 66 ? std::size_t{4} : std::size_t{3}};
        }
        if (name == 'v' && byte_at(2) == '0') {
            // Eight header bytes, then bytes a row times rows: 48 by 24 gives 1160. The result may
            // exceed what the stream holds, so a reader must limit it before skipping.
            return CommandAt{Command::raster_image, 8 + le16_at(4) * le16_at(6)};
        }
        if (name == '(' && byte_at(2) == 'k') {
            return CommandAt{Command::qr_function, 5 + le16_at(3)};
        }
    }
    return std::nullopt;
}

std::string feed_dots(int dots) {
    std::string out;
    // One byte holds the amount, so 600 dots go out as 255, 255 and 90.
    for (; dots > 0; dots -= 255) {
        out += "\x1b\x4a"sv;
        out.push_back(static_cast<char>(std::min(dots, 255)));
    }
    return out;
}

std::string raster_image(const MonoBitmap& picture) {
    if (picture.stride() > 0xFFFF || picture.height() > 0xFFFF) {
        throw std::invalid_argument("picture too large for GS v 0");
    }
    std::string out = "\x1d\x76\x30\x00"s;
    append_le16(out, picture.stride());
    append_le16(out, static_cast<std::size_t>(picture.height()));
    out.append(picture.bytes().begin(), picture.bytes().end());
    return out;
}

int qr_version(std::size_t bytes) {
    for (int version = 1; version <= 40; ++version) {
        // Mode indicator, character count (8 bits up to version 9, else 16), then the bytes.
        const std::size_t bits = 4 + (version <= 9 ? 8 : 16) + 8 * bytes;
        // Version 1 has 128 bits, so 14 bytes (124 bits) fit and 15 (132 bits) move on to version
        // 2.
        if (bits <= static_cast<std::size_t>(DATA_CODEWORDS_M[version - 1]) * 8) return version;
    }
    return 0;
}

int qr_module_dots(std::size_t bytes, int dots) {
    const int version = std::max(1, qr_version(bytes));
    const int modules = 17 + 4 * version + 2 * QR_QUIET_ZONE_MODULES;
    // Version 10 with its margins is 65 modules, so 384 dots give 5 dots a module. The lower bound
    // of 1 can leave a symbol wider than a very narrow line.
    return std::clamp(dots / modules, 1, QR_MAX_MODULE_DOTS);
}

std::string qr_code(std::string_view data, int dots) {
    if (data.empty() || qr_version(data.size()) == 0) {
        throw std::invalid_argument("QR data must hold from 1 byte to what version 40 holds");
    }
    std::string out;
    out.reserve(data.size() + 40);
    append_qr_function(out, '\x41', "\x32\x00"sv);  // model 2
    append_qr_function(out, '\x43',
                       std::string(1, static_cast<char>(qr_module_dots(data.size(), dots))));
    append_qr_function(out, '\x45', "\x31"sv);  // level M
    out += "\x1d\x28\x6b"sv;
    // Counts cn, fn and the parameter byte 0x30 ahead of the data. The check above keeps this
    // within 16 bits.
    append_le16(out, data.size() + 3);
    out += "\x31\x50\x30"sv;
    out += data;
    append_qr_function(out, '\x51', "\x30"sv);  // print the stored symbol
    return out;
}

}  // namespace quillbarrow::printing::escpos
