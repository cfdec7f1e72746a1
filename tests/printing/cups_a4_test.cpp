// A4 invoices on CUPS systems: drawn as a PDF document and handed to `lp` without "-o raw", so
// that CUPS converts it for the printer. Against a fake `lp` for its arguments and failures, and
// against a private scheduler for the document that reaches the printer.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "printing/transport/cups_printers.hpp"
#include "printing/transport/print_receipt.hpp"
#include "support/poppler.hpp"
#include "support/private_cupsd.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

using namespace std::chrono_literals;
using quillbarrow::testing::pdf_page_text;
using quillbarrow::testing::pdf_text;
using quillbarrow::testing::poppler;
using quillbarrow::testing::PrivateCupsd;
using quillbarrow::testing::read_file;
using quillbarrow::testing::ScopedEnv;
using quillbarrow::testing::TempDir;
using quillbarrow::testing::write_script;
using ::testing::HasSubstr;
using ::testing::Not;

const json::Value INVOICE = json::parse(R"({
    "shop_name": "Sharma & Sons",
    "gstin": "27ABCDE1234F1Z5",
    "bill_id": "INV-7",
    "paper_width": "A4",
    "items": [{"name": "Gold chain", "qty": 10, "price": 13199.4},
              {"name": "Gift box", "qty": 1, "price": 250}],
    "total": 132244
})");

void expect_invoice_text(const std::string& pdf) {
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 40);
    const std::string text = pdf_text(pdf);
    for (const char* line :
         {"Sharma & Sons", "GSTIN: 27ABCDE1234F1Z5", "TAX INVOICE", "INV-7", "Gold chain",
          "Rs 13,199.40", "Rs 131,994.00", "Gift box", "Rs 132,244.00"}) {
        EXPECT_THAT(text, HasSubstr(line));
    }
}

class CupsA4WithFakeLp : public ::testing::Test {
protected:
    CupsA4WithFakeLp() { std::filesystem::create_directory(bin_); }

    // Installs the fake lp; `$OUT` in its body is the test's scratch directory.
    void fake_lp(const std::string& body) {
        write_script(bin_ / "lp", "OUT='" + dir_.path().string() + "'\n" + body);
    }
    std::filesystem::path out(const std::string& name) const { return dir_ / name; }

    std::string failure_of(const json::Value& receipt, const std::optional<std::string>& name) {
        try {
            print_a4_invoice(*printers_, receipt, name);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no failure)";
    }

private:
    TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
    ScopedEnv path_{"PATH", quillbarrow::testing::path_with(bin_)};

protected:
    std::unique_ptr<PrinterAccess> printers_ = make_cups_printers({.lpstat = 300ms, .lp = 30s});
};

TEST_F(CupsA4WithFakeLp, SendsThePdfToLpForA4PaperWithATitleAndWithoutRaw) {
    fake_lp("printf '%s\\n' \"$@\" > \"$OUT/args\"; cat > \"$OUT/job\"");
    print_a4_invoice(*printers_, INVOICE, "-x Office A4");
    EXPECT_EQ(read_file(out("args")),
              "-d\n-x Office A4\n-t\nQuillbarrow A4 Invoice\n-o\nmedia=A4\n");
    expect_invoice_text(read_file(out("job")));
}

TEST_F(CupsA4WithFakeLp, FailsWithTheRawPathsTexts) {
    const struct {
        const char* lp_body;
        std::string message;
    } cases[] = {
        {"cat > /dev/null; printf 'lp: Unsupported document-format\\n' >&2; exit 1",
         "lp: Unsupported document-format"},
        {"cat > /dev/null; exit 1", "lp failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lp_body);
        fake_lp(c.lp_body);
        EXPECT_EQ(failure_of(INVOICE, "Office"), c.message);
    }
    printers_ = make_cups_printers({.lpstat = 300ms, .lp = 300ms});
    fake_lp("cat > /dev/null; sleep 30");
    EXPECT_EQ(failure_of(INVOICE, "Office"), "lp timed out after 300 ms");
}

TEST_F(CupsA4WithFakeLp, NothingReachesLpWithoutAPrinterOrForABadReceipt) {
    fake_lp("touch \"$OUT/ran\"");
    EXPECT_EQ(failure_of(INVOICE, std::nullopt), "No printer selected");
    EXPECT_EQ(failure_of(INVOICE, ""), "No printer selected");
    EXPECT_NE(failure_of(json::parse(R"({"items": [{"name": "Tea"}, 5]})"), "Office"),
              "(no failure)");
    EXPECT_FALSE(std::filesystem::exists(out("ran")));
}

// The real lp and scheduler: the document arrives at the queue's device as the PDF it was, with
// all its pages.
TEST(CupsA4Integration, TheInvoiceReachesThePrinterAsAPdf) {
    PrivateCupsd cupsd;
    const ScopedEnv server("CUPS_SERVER", cupsd.server());
    const ScopedEnv locale("LC_ALL", "C");
    const auto output = cupsd.add_raw_queue("Office_A4");
    print_receipt(*make_system_printers(), INVOICE, "Office_A4");
    expect_invoice_text(cupsd.wait_for_output(output));
    std::filesystem::remove(output);

    // 35 items: 22 on the first page, the other 13 and the closing rows on the second.
    json::Object long_invoice = INVOICE.as_object();
    json::Array items;
    for (int i = 1; i <= 35; ++i) {
        items.emplace_back(json::Object{{"name", "Item " + std::to_string(i)}, {"price", i}});
    }
    long_invoice.set("items", json::Value(std::move(items)));
    print_receipt(*make_system_printers(), json::Value(std::move(long_invoice)), "Office_A4");
    const std::string pdf = cupsd.wait_for_output(output);
    EXPECT_THAT(poppler("pdfinfo", pdf), HasSubstr("Pages:           2\n"));
    const std::string first = pdf_page_text(pdf, 1);
    const std::string second = pdf_page_text(pdf, 2);
    EXPECT_THAT(first, HasSubstr("Page 1 of 2"));
    EXPECT_THAT(first, HasSubstr("Item 22 "));
    EXPECT_THAT(first, Not(HasSubstr("TOTAL")));
    EXPECT_THAT(second, HasSubstr("Page 2 of 2"));
    EXPECT_THAT(second, HasSubstr("INV-7"));
    EXPECT_THAT(second, HasSubstr("Item 23 "));
    EXPECT_THAT(second, HasSubstr("Item 35 "));
    EXPECT_THAT(second, HasSubstr("Rs 132,244.00"));
}

}  // namespace
}  // namespace quillbarrow::printing
