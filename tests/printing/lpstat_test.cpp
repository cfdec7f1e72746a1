#include "printing/transport/lpstat.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillbarrow::printing {
namespace {

struct LpstatCase {
    const char* label;
    std::string output;
    std::vector<std::string> names;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LpstatCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

class LpstatPrinterNames : public ::testing::TestWithParam<LpstatCase> {};

TEST_P(LpstatPrinterNames, TakesTheNameAfterALeadingPrinterField) {
    EXPECT_EQ(lpstat_printer_names(GetParam().output), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpstatPrinterNames,
    ::testing::Values(
        LpstatCase{"MixedLinesInOutputOrder",
                   "printer Zebra is idle.  enabled since Mon 01 Jan 2026\n"
                   "\tForm mounted:\n"
                   "scheduler is running\n"
                   "printer Alpha disabled since Tue -\n"
                   "\treason unknown\n"
                   "printer   Kitchen_80mm\tnow printing Kitchen_80mm-12.\n",
                   {"Zebra", "Alpha", "Kitchen_80mm"}},
        LpstatCase{
            "LonePrinterFieldContributesNothing", "printer\nprinter   \nprinter B x\n", {"B"}},
        LpstatCase{"FirstFieldMustBeExactlyPrinter",
                   "Printer A is idle\nprinters B\nprinter: C\nthe printer D\nprinterE F\n",
                   {}},
        // Lines that begin with white space continue the printer above: its state message
        // (a network printer's may read "printer X is idle.") or its description.
        LpstatCase{"IndentedLinesAreContinuations",
                   "printer Office is idle.  enabled since Mon 01 Jan 2026\n"
                   "\tprinter Phantom is idle.\n"
                   "   printer Spaced is idle\n"
                   "\xc2\xa0printer Wide_Space\n"
                   "\xe3\x80\x80printer Ideographic\n"
                   "printer Back_80mm is idle.\n",
                   {"Office", "Back_80mm"}},
        LpstatCase{"LastLineWithoutNewline", "printer A is idle\nprinter B", {"A", "B"}},
        LpstatCase{"CarriageReturnsEndLines",
                   "printer A is idle\r\nprinter B\rprinter C\r\n",
                   {"A", "B", "C"}},
        LpstatCase{"UnicodeWhiteSpaceSeparatesFields",
                   "printer\xc2\xa0"
                   "Caf\xc3\xa9\xe2\x80\x83is idle\n",
                   {"Caf\xc3\xa9"}},
        LpstatCase{"NamesArePassedUnchanged",
                   "printer Caf\xc3\xa9-\xe2\x82\xb9/2 is idle\n",
                   {"Caf\xc3\xa9-\xe2\x82\xb9/2"}},
        LpstatCase{"EmptyOutput", "", {}},
        // One undecodable line (a Latin-1 state message, a cut sequence) is skipped alone.
        LpstatCase{"UndecodableLinesAreSkippedAlone",
                   "printer A is idle\n"
                   "\tCaf\xe9 ferm\xe9\n"
                   "printer B\xff is idle\r\n"
                   "printer C is idle\xe2\x80\n"
                   "printer D is idle\n",
                   {"A", "D"}},
        LpstatCase{"OverlongUtf8IsUndecodable", "printer A\xc0\xaf\nprinter B\n", {"B"}},
        LpstatCase{"SeparatorsBeyondAsciiEndLinesToo",
                   "printer A is idle\xe2\x80\xa8printer B\xc2\x85\tprinter C\n",
                   {"A", "B"}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

// `lpstat -l -p` as CUPS 2.4 writes it (details after the first trimmed to what matters).
constexpr const char* LONG_LISTING =
    "printer Cap is idle.  enabled since Mon Dec 21 05:36:16 2026\n"
    "\tForm mounted:\n"
    "\tDescription: The printer may not exist or is unavailable at this time.\n"
    "\tAlerts: none\n"
    "printer Dis disabled since Mon Dec 21 05:36:16 2026 -\n"
    "\tPaused by owner\n"
    "\tForm mounted:\n"
    "\tAlerts: paused\n"
    "printer Off now printing Off-2.  enabled since Mon Dec 21 05:36:16 2026\n"
    "\tThe printer may not exist or is unavailable at this time.\n"
    "\tForm mounted:\n"
    "\tAlerts: none\n"
    "printer Jam is idle.  enabled since Mon Dec 21 05:36:16 2026\n"
    "\tForm mounted:\n"
    "\tAlerts: media-jam-error media-low-report\n"
    "printer Usb now printing Usb-9.  enabled since Mon Dec 21 05:36:16 2026\n"
    "\tWaiting for job to complete.\n"
    "\tAlerts: offline-report\n"
    "printer Busy now printing Busy-3.  enabled since Mon Dec 21 05:36:16 2026\n"
    "\tSending data to printer.\n"
    "\tAlerts: none\n";

TEST(LpstatPrinters, ReadsStateMessageAndReasonsOfEachPrinter) {
    const std::vector<LpstatPrinter> printers = lpstat_printers(LONG_LISTING);
    ASSERT_EQ(printers.size(), 6u);
    EXPECT_EQ(printers[0].name, "Cap");
    EXPECT_FALSE(printers[0].disabled);
    EXPECT_FALSE(printers[0].printing);
    // A description is a detail of the listing, never the state message.
    EXPECT_EQ(printers[0].message, "");
    EXPECT_TRUE(printers[0].reasons.empty());
    EXPECT_TRUE(printers[1].disabled);
    EXPECT_EQ(printers[1].message, "Paused by owner");
    EXPECT_THAT(printers[1].reasons, ::testing::ElementsAre("paused"));
    EXPECT_TRUE(printers[2].printing);
    EXPECT_EQ(printers[2].message, "The printer may not exist or is unavailable at this time.");
    EXPECT_THAT(printers[3].reasons, ::testing::ElementsAre("media-jam-error", "media-low-report"));
}

TEST(LpstatPrinters, AStateMessageOrReasonFromOutsideIsCutToAKilobyte) {
    const std::string message(1024 * 1024, 'm');
    const std::string reason(100 * 1024, 'r');
    const std::vector<LpstatPrinter> printers =
        lpstat_printers("printer Cap is idle.  enabled since Mon Dec 21 05:36:16 2026\n\t" +
                        message + "\n\tAlerts: " + reason + "\n");
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].message, std::string(1021, 'm') + "\xE2\x80\xA6");
    ASSERT_EQ(printers[0].reasons.size(), 1u);
    EXPECT_EQ(printers[0].reasons[0], std::string(1021, 'r') + "\xE2\x80\xA6");
}

// The word each printer of the listing gets, first the queue's own switches, then what the
// device says.
TEST(CupsPrinterState, DecidesInOrderPausedNotAcceptingOfflineErrorPrintingReady) {
    struct Case {
        const char* name;
        bool accepting;
        PrinterCondition condition;
    };
    const std::vector<Case> cases = {
        {"Cap", true, PrinterCondition::ready},
        {"Cap", false, PrinterCondition::not_accepting},
        {"Dis", false, PrinterCondition::paused},
        {"Off", true, PrinterCondition::offline},  // by the backend's message
        {"Jam", true, PrinterCondition::error},    // by a reason ending in -error
        {"Usb", true, PrinterCondition::offline},  // by offline-report
        {"Busy", true, PrinterCondition::printing},
    };
    const std::vector<LpstatPrinter> printers = lpstat_printers(LONG_LISTING);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto printer = std::find_if(printers.begin(), printers.end(),
                                          [&](const LpstatPrinter& p) { return p.name == c.name; });
        ASSERT_NE(printer, printers.end());
        const PrinterState state = cups_printer_state(*printer, c.accepting, 4);
        EXPECT_EQ(state.condition, c.condition);
        EXPECT_EQ(state.message, printer->message);
        EXPECT_EQ(state.jobs_waiting, 4u);
    }
}

TEST(LpstatQueues, ReadsRefusingQueuesJobIdsAndRequestIds) {
    EXPECT_THAT(lpstat_refusing_queues("Cap accepting requests since Mon Dec 21 2026\n"
                                       "Rej not accepting requests since Mon Dec 21 2026 -\n"
                                       "\tno more\n"
                                       "Front-Desk not accepting requests since Mon -\n"),
                ::testing::ElementsAre("Rej", "Front-Desk"));
    EXPECT_THAT(lpstat_job_ids("Off-2                   root  1024   Mon Dec 21 2026\n"
                               "\tStatus: The printer may not exist\n"
                               "\tqueued for Off\n"
                               "Front-Desk-12           root  2048   Mon Dec 21 2026\n"),
                ::testing::ElementsAre("Off-2", "Front-Desk-12"));
    EXPECT_EQ(lp_request_id("request id is Front-Desk-12 (1 file(s))\n"), "Front-Desk-12");
    EXPECT_EQ(lp_request_id("lp: warning\nrequest id is A-1 (0 file(s))\n"), "A-1");
    EXPECT_EQ(lp_request_id(""), "");
    EXPECT_EQ(lp_request_id("request id is\n"), "");
}

TEST(LpstatQueues, JobIdNamesItsQueueWithoutTheLastNumber) {
    EXPECT_EQ(cups_job_queue("Front-Desk-12"), "Front-Desk");
    EXPECT_EQ(cups_job_queue("Off-2"), "Off");
    EXPECT_EQ(cups_job_queue("Off-"), "");
    EXPECT_EQ(cups_job_queue("-2"), "");
    EXPECT_EQ(cups_job_queue("Off-2a"), "");
    EXPECT_EQ(cups_job_queue("Off"), "");
}

}  // namespace
}  // namespace quillbarrow::printing
