// What a receipt becomes and where it goes: the one print path that cloud jobs and the local
// endpoints share, on the fake printers.

#include "printing/transport/print_receipt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "json/value.hpp"
#include "support/failure_of.hpp"
#include "support/fake_printers.hpp"

namespace quillbarrow::printing {
namespace {

using ::testing::ElementsAre;
using testing::FakePrinters;
using ::testing::IsEmpty;

using testing::failure_of;

json::Value receipt_on(const char* paper_width) {
    return json::Object{{"shop_name", "Caf\u00e9 Uno"},
                        {"paper_width", paper_width},
                        {"items", json::Array{json::Object{{"name", "Tea"}, {"price", 15}}}}};
}

TEST(PrintReceipt, PaperWidthChoosesAnInvoiceOrEscposAtItsWidth) {
    const struct {
        const char* paper_width;
        bool invoice;
    } cases[] = {
        {"A4", true},        {" a4 ", true}, {"a4", true},
        {"A4 paper", false}, {"80", false},  {"58", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper_width);
        FakePrinters printers;
        const json::Value receipt = receipt_on(c.paper_width);
        const Submission submission = print_receipt(printers, receipt, "Counter");
        if (c.invoice) {
            EXPECT_THAT(printers.page_jobs(), ElementsAre("Counter"));
            EXPECT_EQ(printers.pages().count("draw_text \"Caf\u00e9 Uno\""), 1);
            EXPECT_EQ(printers.pages().count("end_document"), 1);
            EXPECT_THAT(printers.raw_jobs(), IsEmpty());
            // This page device names no job of its own, so there is none to follow.
            EXPECT_EQ(submission.system_job, "");
        } else {
            ASSERT_EQ(printers.raw_jobs().size(), 1u);
            EXPECT_EQ(printers.raw_jobs()[0].data, escpos_receipt(receipt));
            EXPECT_EQ(submission.system_job, "Counter-1");
            EXPECT_THAT(printers.page_jobs(), IsEmpty());
        }
    }
}

TEST(PrintReceipt, AnInvoiceIsTheJobItsPageDeviceNames) {
    FakePrinters printers;
    printers.pages().set_system_job("37");
    const Submission submission = print_receipt(printers, receipt_on("A4"), "Counter");
    EXPECT_EQ(submission.system_job, "37");
    EXPECT_EQ(submission.bytes, std::nullopt);
}

TEST(PrintReceipt, PassesTheEscposOptionsToTheRenderer) {
    FakePrinters printers;
    const json::Value receipt = receipt_on("58");
    const EscposOptions raster{TextMode::raster};
    print_receipt(printers, receipt, "Counter", raster);
    ASSERT_EQ(printers.raw_jobs().size(), 1u);
    EXPECT_EQ(printers.raw_jobs()[0].data, escpos_receipt(receipt, raster));
    EXPECT_NE(printers.raw_jobs()[0].data, escpos_receipt(receipt));
}

TEST(PrintReceipt, AnInvoiceChecksThePrinterBeforeAnythingElse) {
    for (const std::optional<std::string>& printer :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        FakePrinters printers;
        EXPECT_EQ(failure_of([&] { print_receipt(printers, receipt_on("A4"), printer); }),
                  "No printer selected");
        // Even a receipt that can't be drawn fails for the printer first.
        EXPECT_EQ(failure_of([&] { print_a4_invoice(printers, json::Value(5), printer); }),
                  "No printer selected");
        EXPECT_THAT(printers.page_jobs(), IsEmpty());
        EXPECT_THAT(printers.pages().calls(), IsEmpty());
    }
}

TEST(PrintReceipt, EscposIsRenderedBeforeThePrinterIsChecked) {
    FakePrinters printers;
    const json::Value bad = json::parse(R"({"items": 3})");
    EXPECT_EQ(failure_of([&] { print_receipt(printers, bad, std::nullopt); }),
              "Receipt items must be a list of item objects");
    EXPECT_EQ(failure_of([&] { print_receipt(printers, receipt_on("80"), std::nullopt); }),
              "No printer selected");
    EXPECT_EQ(failure_of([&] { print_receipt(printers, json::Value("A4"), "Counter"); }),
              "Receipt must be a JSON object");
    EXPECT_THAT(printers.raw_jobs(), IsEmpty());
}

TEST(PrintReceipt, AConnectionWithoutPagesRefusesInvoicesAndStillPrintsRaw) {
    FakePrinters printers;
    printers.set_page_route(PrinterAccess::PageRoute::none);
    EXPECT_EQ(failure_of([&] { print_receipt(printers, receipt_on("A4"), "Counter"); }),
              "A4 invoices can't be printed on \"Counter\": it takes receipts only");
    EXPECT_NO_THROW(print_receipt(printers, receipt_on("58"), "Counter"));
    EXPECT_EQ(printers.raw_jobs().size(), 1u);
}

TEST(PrintReceipt, AReceiptWithCharactersNoFontDrawsPrintsAndCarriesAWarning) {
    // U+0378 is unassigned: no font has it, on any system.
    const json::Value receipt = json::Object{
        {"items", json::Array{json::Object{{"name", "Tea \u0378\u0378"}, {"price", 15}},
                              json::Object{{"name", "Chai \u0378"}, {"price", 12}}}}};
    FakePrinters printers;
    const Submission raster = print_receipt(printers, receipt, "Counter", {TextMode::raster});
    EXPECT_EQ(raster.system_job, "Counter-1");
    EXPECT_EQ(raster.warning, "no font draws: \u0378 (symbols)");
    // Without pictures, nothing is drawn from fonts and there is nothing to warn of.
    EXPECT_EQ(print_receipt(printers, receipt, "Counter").warning, "");
    EXPECT_EQ(print_receipt(printers, receipt_on("80"), "Counter", {TextMode::raster}).warning, "");
    EXPECT_EQ(printers.raw_jobs().size(), 3u);

    // An A4 invoice draws every text from fonts: the same warning for the same text.
    json::Value invoice = receipt;
    invoice.as_object().set("paper_width", "A4");
    EXPECT_EQ(print_receipt(printers, invoice, "Counter").warning,
              "no font draws: \u0378 (symbols)");
    EXPECT_EQ(print_receipt(printers, receipt_on("A4"), "Counter").warning, "");
    EXPECT_EQ(printers.page_jobs().size(), 2u);
}

}  // namespace
}  // namespace quillbarrow::printing
