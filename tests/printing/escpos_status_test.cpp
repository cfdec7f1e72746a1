// ESC/POS real-time status: which answers are status bytes, and what each bit means in words.

#include "printing/transport/escpos_status.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quillbarrow::printing::escpos_status {
namespace {

TEST(EscposStatus, OnlyTheFixedBitsMakeAStatusByte) {
    // Bits 0, 1, 4 and 7 are 0, 1, 1 and 0 in every answer, whatever the others say.
    for (const std::uint8_t byte :
         std::initializer_list<std::uint8_t>{0x12, 0x16, 0x1e, 0x72, 0x7e, 0x5a}) {
        EXPECT_TRUE(is_status_byte(byte)) << int(byte);
    }
    // An automatic status back header, a NUL, an ASCII letter, a byte with bit 7 set.
    for (const std::uint8_t byte :
         std::initializer_list<std::uint8_t>{0x10, 0x00, 'A', 0x92, 0x13, 0x02}) {
        EXPECT_FALSE(is_status_byte(byte)) << int(byte);
    }
    EXPECT_EQ(request(1), std::string_view("\x10\x04\x01", 3));
    EXPECT_EQ(request(4), std::string_view("\x10\x04\x04", 3));
}

TEST(EscposStatus, EachCauseInWords) {
    const struct {
        const char* what;
        StatusBytes answers;
        bool can_print;
        const char* words;
    } cases[] = {
        {"ready", {0x12, 0x12, 0x12, 0x12}, true, ""},
        {"paper near end", {0x12, 0x12, 0x12, 0x1e}, true, "Paper near end"},
        // Out of paper says so alone: the near-end sensor has passed it too.
        {"paper out", {0x1a, 0x32, 0x12, 0x7e}, false, "Out of paper"},
        {"paper out, sensor only", {0x12, 0x12, 0x12, 0x72}, false, "Out of paper"},
        {"cover open", {0x1a, 0x16, 0x12, 0x12}, false, "Cover open"},
        // An open cover during a print sets the self-clearing error bit too.
        {"cover open while printing", {0x1a, 0x56, 0x52, 0x12}, false, "Cover open"},
        {"feed button", {0x1a, 0x1a, 0x12, 0x12}, false, "Paper feed button held"},
        {"cutter", {0x1a, 0x52, 0x1a, 0x12}, false, "Cutter error"},
        {"unrecoverable", {0x1a, 0x52, 0x32, 0x12}, false, "Unrecoverable error"},
        {"head too hot", {0x1a, 0x52, 0x52, 0x12}, false, "Print head too hot"},
        {"error without a cause", {0x1a, 0x52, 0x12, 0x12}, false, "Printer error"},
        {"offline without a cause", {0x1a, 0x12, 0x12, 0x12}, false, "Printer offline"},
        {"cover open and near end", {0x1a, 0x16, 0x12, 0x1e}, false, "Cover open, Paper near end"},
        {"paper out and cutter", {0x1a, 0x72, 0x1a, 0x7e}, false, "Out of paper, Cutter error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusReport report = read_status(c.answers);
        EXPECT_EQ(report.can_print(), c.can_print);
        EXPECT_EQ(report.words(), c.words);
    }
}

TEST(EscposStatus, TheDrawerSignalIsBitTwoOfThePrinterStatus) {
    EXPECT_TRUE(read_status({0x16, 0x12, 0x12, 0x12}).drawer_signal_high);
    EXPECT_FALSE(read_status({0x12, 0x12, 0x12, 0x12}).drawer_signal_high);
    // It says nothing about whether the printer can print.
    EXPECT_TRUE(read_status({0x16, 0x12, 0x12, 0x12}).can_print());
}

}  // namespace
}  // namespace quillbarrow::printing::escpos_status
