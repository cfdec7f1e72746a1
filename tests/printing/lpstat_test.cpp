#include "printing/lpstat.hpp"

#include <ostream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace quillbarrow::printing
