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
        LpstatCase{"LeadingWhiteSpaceIsNotAField", "   printer A is idle\n", {"A"}},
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
        LpstatCase{"InvalidUtf8GivesNothing", "printer A is idle\nprinter B\xff is idle\n", {}},
        LpstatCase{"OverlongUtf8GivesNothing", "printer A\xc0\xaf\n", {}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

}  // namespace
}  // namespace quillbarrow::printing
