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

struct QueueNamesCase {
    const char* label;
    std::string printers;      // lpstat -p
    std::string destinations;  // lpstat -e
    std::vector<std::string> names;
};

void PrintTo(const QueueNamesCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

class LpstatQueueNames : public ::testing::TestWithParam<QueueNamesCase> {};

TEST_P(LpstatQueueNames, AreTheDestinationsThatArePrinters) {
    EXPECT_EQ(lpstat_queue_names(GetParam().printers, GetParam().destinations), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpstatQueueNames,
    ::testing::Values(
        // What CUPS 2.4 printed for three stopped queues, two of whose messages hold a line
        // break: one names a printer CUPS doesn't have, the other a queue listed later.
        QueueNamesCase{"MessagesWithLineBreaksAddNoneAndRepeatNone",
                       "printer Alpha disabled since Sun Jan  3 07:31:17 2027 -\n"
                       "\tok\n"
                       "printer Receipt is idle.\n"
                       "printer Caf\xc3\xa9 disabled since Sun Jan  3 07:31:17 2027 -\n"
                       "\tall good\n"
                       "printer Injected_Printer is idle.\n"
                       "printer Receipt disabled since Sun Jan  3 07:31:17 2027 -\n"
                       "\tPaused\n",
                       "Alpha\nCaf\xc3\xa9\nReceipt\n",
                       {"Alpha", "Caf\xc3\xa9", "Receipt"}},
        // An instance from lpoptions and a printer found on the network are destinations but no
        // queues of the scheduler.
        QueueNamesCase{"DestinationsThatAreNoQueuesAreLeftOut",
                       "printer Receipt is idle.  enabled since Mon 01 Jan 2026\n",
                       "HP_LaserJet_Network\nReceipt\nReceipt/two-copies\n",
                       {"Receipt"}},
        QueueNamesCase{"TheDestinationsOrderEachOnce",
                       "printer B is idle.\nprinter A is idle.\nprinter B is idle.\n",
                       "A\nB\nA\n",
                       {"A", "B"}},
        QueueNamesCase{"NoDestinationsNoPrinters", "printer A is idle.\n", "", {}},
        QueueNamesCase{"NoPrintersNoDestinations", "", "A\n", {}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(LpstatDestinationNames, TakeTheFirstFieldOfEachLineThatIsNoContinuation) {
    EXPECT_THAT(lpstat_destination_names("Front\r\n\tnot a name\nKitchen/copies x\n\nCaf\xe9\n"),
                ::testing::ElementsAre("Front", "Kitchen/copies"));
}

TEST(LpRequestId, IsTheFourthFieldOfTheRequestLine) {
    EXPECT_EQ(lp_request_id("request id is Front-Desk-12 (1 file(s))\n"), "Front-Desk-12");
    EXPECT_EQ(lp_request_id("lp: warning\nrequest id is A-1 (0 file(s))\n"), "A-1");
    EXPECT_EQ(lp_request_id(""), "");
    EXPECT_EQ(lp_request_id("request id is\n"), "");
}

}  // namespace
}  // namespace quillbarrow::printing
