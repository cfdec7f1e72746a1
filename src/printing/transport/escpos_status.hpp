#pragma once

// ESC/POS real-time status: the four DLE EOT requests a receipt printer answers at once, even
// while it is stopped, and what their answers mean.
//
// Each request is answered with one byte. Bits 0, 1, 4 and 7 of every answer are fixed at 0, 1,
// 1 and 0, which tells a status byte from anything else the printer may send. The other bits,
// as Epson's ESC/POS command reference gives them:
//
//   DLE EOT 1, printer: bit 2 the drawer port's switch signal (pin 3) is high; bit 3 offline.
//   DLE EOT 2, offline cause: bit 2 cover open; bit 3 paper fed with the feed button; bit 5
//     printing stopped at the paper end; bit 6 an error occurred.
//   DLE EOT 3, error cause: bit 3 cutter error; bit 5 unrecoverable error; bit 6 an error that
//     clears by itself (the print head too hot).
//   DLE EOT 4, paper roll sensor: bits 2 and 3 paper near its end; bits 5 and 6 no paper.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::printing::escpos_status {

using namespace std::string_view_literals;

// DLE EOT 1, 2, 3 and 4, in the order the printer answers them.
inline constexpr std::string_view REQUESTS = "\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04"sv;
inline constexpr std::size_t REQUEST_COUNT = 4;
// The bytes of one request: DLE EOT n for n = 1 to 4.
std::string_view request(std::size_t n);

// True when `byte` has the fixed bits of a DLE EOT answer.
constexpr bool is_status_byte(std::uint8_t byte) {
    return (byte & 0x93) == 0x12;
}

// The answers to DLE EOT 1 to 4.
struct StatusBytes {
    std::uint8_t printer = 0x12;
    std::uint8_t offline_cause = 0x12;
    std::uint8_t error_cause = 0x12;
    std::uint8_t paper = 0x12;
};

// What the answers say, in words a shop reads.
struct StatusReport {
    // What stops the printer, most telling first: "Out of paper", "Cover open", "Paper feed
    // button held", "Cutter error", "Unrecoverable error", "Print head too hot", and "Printer
    // error" or "Printer offline" when it gives no cause. None when it can print.
    std::vector<std::string_view> faults;
    // What it prints despite: "Paper near end" (never beside "Out of paper").
    std::vector<std::string_view> warnings;
    bool drawer_signal_high = false;  // DLE EOT 1 bit 2

    bool can_print() const { return faults.empty(); }
    // The faults, then the warnings, joined by ", "; "" for none.
    std::string words() const;
};

StatusReport read_status(const StatusBytes& answers);

}  // namespace quillbarrow::printing::escpos_status
