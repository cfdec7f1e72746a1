/*
 * Turns the four status bytes into words by testing each against the masks below. read_status()
 * collects specific causes first and falls back to a general fault only when it found none, so the
 * order of its tests matters. For example, the answers 0x1a, 0x16, 0x52 and 0x12 say offline,
 * cover open and self-clearing error, and the report is just "Cover open".
 */
#include "printing/transport/escpos_status.hpp"

namespace quillbarrow::printing::escpos_status {
namespace {

// DLE EOT 1
constexpr std::uint8_t DRAWER_SIGNAL_HIGH = 0x04;
constexpr std::uint8_t OFFLINE = 0x08;
// DLE EOT 2
constexpr std::uint8_t COVER_OPEN = 0x04;
constexpr std::uint8_t FEED_BUTTON = 0x08;
constexpr std::uint8_t PAPER_END_STOP = 0x20;
constexpr std::uint8_t ERROR_OCCURRED = 0x40;
// DLE EOT 3
constexpr std::uint8_t CUTTER_ERROR = 0x08;
constexpr std::uint8_t UNRECOVERABLE_ERROR = 0x20;
constexpr std::uint8_t SELF_CLEARING_ERROR = 0x40;
// DLE EOT 4
constexpr std::uint8_t PAPER_NEAR_END = 0x0c;
constexpr std::uint8_t PAPER_END = 0x60;

}  // namespace

std::string_view request(std::size_t n) {
    // Each request is 3 bytes long and n counts from 1: n = 2 takes the 3 bytes at offset 3.
    return REQUESTS.substr((n - 1) * 3, 3);
}

std::string StatusReport::words() const {
    std::string text;
    for (const auto* list : {&faults, &warnings}) {
        for (const std::string_view word : *list) {
            if (!text.empty()) text += ", ";
            text += word;
        }
    }
    return text;
}

StatusReport read_status(const StatusBytes& answers) {
    StatusReport report;
    auto& faults = report.faults;
    // Either answer is enough: printing stopped at the paper end, or the roll sensor sees no
    // paper.
    const bool out_of_paper =
        (answers.offline_cause & PAPER_END_STOP) != 0 || (answers.paper & PAPER_END) != 0;
    if (out_of_paper) faults.emplace_back("Out of paper");
    if (answers.offline_cause & COVER_OPEN) faults.emplace_back("Cover open");
    if (answers.offline_cause & FEED_BUTTON) faults.emplace_back("Paper feed button held");
    if (answers.error_cause & CUTTER_ERROR) faults.emplace_back("Cutter error");
    if (answers.error_cause & UNRECOVERABLE_ERROR) faults.emplace_back("Unrecoverable error");
    // An open cover sets this bit too; the cover says more.
    if ((answers.error_cause & SELF_CLEARING_ERROR) && !(answers.offline_cause & COVER_OPEN)) {
        faults.emplace_back("Print head too hot");
    }
    if (faults.empty() && (answers.offline_cause & ERROR_OCCURRED)) {
        faults.emplace_back("Printer error");
    }
    // Comes last, because a printer with any fault named above may be offline as its result.
    if (faults.empty() && (answers.printer & OFFLINE)) faults.emplace_back("Printer offline");
    if (!out_of_paper && (answers.paper & PAPER_NEAR_END)) {
        report.warnings.emplace_back("Paper near end");
    }
    report.drawer_signal_high = (answers.printer & DRAWER_SIGNAL_HIGH) != 0;
    return report;
}

}  // namespace quillbarrow::printing::escpos_status
