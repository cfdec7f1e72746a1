// The local print endpoints through a real loopback server, with the CUPS printer access
// sending to a fake lp that records what it receives.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "json/value.hpp"
#include "platform/system_name.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/printers.hpp"
#include "services.hpp"
#include "support/api_rig.hpp"
#include "support/escpos_bytes.hpp"
#include "support/fake_cups.hpp"
#include "support/fake_services.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::testing {
namespace {

using namespace escpos_bytes;
const std::string SEPARATOR = std::string(32, '-') + "\n";

const std::vector<std::string> RAW_TO_COUNTER = {"-d", "Counter", "-o", "raw"};

// The quick-billing receipt of {"items": []}, written out by hand at 32 columns: no address,
// phone, website, GSTIN, bill line or items.
std::string empty_quick_receipt() {
    return INITIALISE + CENTRE + DOUBLE_SIZE + "Quillbarrow\n" + NORMAL_SIZE + LEFT + SEPARATOR +
           SEPARATOR + "Item            Qty     Amount\n" + SEPARATOR + SEPARATOR +
           "Subtotal              0.00\n"
           "Discount       -      0.00\n"
           "Taxable Value         0.00\n"
           "CGST                  0.00\n"
           "SGST                  0.00\n" +
           SEPARATOR + BOLD + "TOTAL                 0.00\n" + NOT_BOLD + SEPARATOR + CENTRE +
           "Thank You, Visit Again.\n" + LEFT + FEED_AND_CUT;
}

std::string test_receipt_bytes() {
    return printing::escpos_receipt(
        json::parse(R"({"shop_name": "Quillbarrow", "bill_id": "TEST", )"
                    R"("items": [{"name": "Printer Test", "qty": 1, "price": 0}], "total": 0})"));
}

class PrintEndpoints : public ::testing::Test, protected LocalApiRig {
protected:
    void select(const char* main, const char* quick) {
        json::Object selection;
        if (main != nullptr) selection.set("printer_name", main);
        if (quick != nullptr) selection.set("quick_printer_name", quick);
        config::save_config(config, selection);
    }
};

TEST_F(PrintEndpoints, QuickPrintOfNoItemsSendsTheDefaultReceipt) {
    select(nullptr, "Kitchen-58");

    HttpReply reply = post_json("/quick-print", R"({"items": []})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"success": true, "printer": "Kitchen-58"})");

    std::vector<LpCall> calls = cups.lp_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-d", "Kitchen-58", "-o", "raw"}));
    EXPECT_EQ(calls[0].input, empty_quick_receipt());
}

TEST_F(PrintEndpoints, QuickPrintCopiesOnlyItsOwnKeys) {
    select(nullptr, "Counter");
    HttpReply reply = post_json("/quick-print", R"({
        "shop_name": "", "shop_address": "12 Market Road", "address": "Ignored Street",
        "phone": "555 0100", "footer": "Ignored footer", "subtotal": 99, "payment": "Cash",
        "gst_enabled": false, "gst_number": "29ABCDE1234F1Z5", "bill_id": null,
        "items": [{"name": "Tea", "qty": 2, "price": 12.5}],
        "total": 25, "cgst": 0.625, "sgst": "0.63", "paper_width": "80"})");
    ASSERT_EQ(reply.status, 200) << reply.body;

    std::vector<LpCall> calls = cups.lp_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, RAW_TO_COUNTER);
    const std::string& printed = calls[0].input;
    // The receipt that the body maps to, keys in the endpoint's order, values as sent.
    EXPECT_EQ(printed, printing::escpos_receipt(json::parse(
                           R"({"shop_name": "", "bill_id": null, )"
                           R"("items": [{"name": "Tea", "qty": 2, "price": 12.5}], "total": 25, )"
                           R"("cgst": 0.625, "sgst": "0.63", "gst_enabled": false, )"
                           R"("address": "12 Market Road", "gst_number": "29ABCDE1234F1Z5"})")));

    auto has_line = [&](const std::string& line) {
        return printed.find(line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(has_line(DOUBLE_SIZE + "Quillbarrow")) << "empty shop name falls back";
    EXPECT_TRUE(has_line(NORMAL_SIZE + "12 Market Road")) << "shop_address is the address";
    EXPECT_TRUE(has_line("GSTIN: 29ABCDE1234F1Z5")) << "printed whatever gst_enabled says";
    EXPECT_TRUE(has_line("Tea               2      25.00")) << "32 columns, paper_width ignored";
    EXPECT_TRUE(has_line("Subtotal              0.00"));
    EXPECT_TRUE(has_line("CGST                  0.62"));
    EXPECT_TRUE(has_line("SGST                  0.63"));
    EXPECT_TRUE(has_line("TOTAL                25.00"));
    EXPECT_TRUE(has_line(CENTRE + "Thank You, Visit Again.")) << "footer not copied";
    for (const char* dropped : {"Ignored", "555", "Cash", "Bill No"})
        EXPECT_EQ(printed.find(dropped), std::string::npos) << dropped;
}

TEST_F(PrintEndpoints, QuickPrintFailuresPrintNothing) {
    struct Case {
        const char* name;
        const char* quick_printer;  // nullptr: only a main printer is selected
        std::string body;
        const char* message;  // nullptr: any non-empty text
    };
    const char* no_quick = "No Quick Billing printer selected. Select a printer first.";
    const std::vector<Case> cases = {
        {"not JSON, no printer", nullptr, "{\"items\": [", nullptr},
        {"not UTF-8, no printer", nullptr, "{\"shop_name\": \"\xff\"}", nullptr},
        {"no quick printer", nullptr, R"({"items": []})", no_quick},
        {"array, no printer", nullptr, "[]", no_quick},
        {"array", "Counter", "[]", "Request body must be a JSON object"},
        {"null", "Counter", "null", "Request body must be a JSON object"},
        {"items null", "Counter", R"({"items": null})", nullptr},
        {"items number", "Counter", R"({"items": 3})", nullptr},
        {"item not an object", "Counter", R"({"items": ["Tea"]})", nullptr},
        {"integer too large", "Counter", R"({"total": 1)" + std::string(400, '0') + "}", nullptr},
    };
    for (const Case& c : cases) {
        select("Counter", c.quick_printer);
        HttpReply reply = post_json("/quick-print", c.body);
        EXPECT_EQ(reply.status, 400) << c.name;
        json::Value body = json::parse(reply.body);
        ASSERT_TRUE(body.is_object()) << c.name;
        EXPECT_EQ(*body.find("success"), json::Value(false)) << c.name;
        const std::string& message = body.find("message")->as_string();
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message) << c.name;
        } else {
            EXPECT_FALSE(message.empty()) << c.name;
            EXPECT_NE(message, no_quick) << c.name;
        }
    }
    EXPECT_TRUE(cups.lp_calls().empty());
}

TEST_F(PrintEndpoints, TestPrintSendsTheFixedReceiptToTheMainPrinter) {
    select("Counter", "Kitchen-58");

    // The body is never read, whatever it holds.
    for (std::string_view body : {"", "not json", R"({"shop_name": "Other"})"}) {
        HttpReply reply = post_json("/test-print", body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.body, R"({"success": true, "printer": "Counter"})") << body;
    }

    std::vector<LpCall> calls = cups.lp_calls();
    ASSERT_EQ(calls.size(), 3u);
    const std::string expected = test_receipt_bytes();
    for (const LpCall& call : calls) {
        EXPECT_EQ(call.arguments, RAW_TO_COUNTER);
        EXPECT_EQ(call.input, expected);
    }
    EXPECT_NE(expected.find(LEFT + SEPARATOR + "Bill No: TEST\n" + SEPARATOR), std::string::npos);
    EXPECT_NE(expected.find("\nPrinter Test      1       0.00\n"), std::string::npos);
}

TEST_F(PrintEndpoints, TestPrintNeedsTheMainPrinter) {
    select(nullptr, "Kitchen-58");
    HttpReply reply = post_json("/test-print", "");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"success": false, "message": )"
                          R"("No Quillbarrow printer selected. Select a printer first."})");
    EXPECT_TRUE(cups.lp_calls().empty());
}

TEST_F(PrintEndpoints, LpFailureReachesThePage) {
    select("Counter", "Counter");
    cups.fail_lp("lp: The printer or class does not exist.\n");

    for (const char* target : {"/quick-print", "/test-print"}) {
        HttpReply reply = post_json(target, "{}");
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body,
                  R"({"success": false, "message": "lp: The printer or class does not exist."})")
            << target;
    }
    EXPECT_EQ(cups.lp_calls().size(), 2u);
}

TEST_F(PrintEndpoints, ForeignOriginPrintsNothing) {
    select("Counter", "Counter");
    const HeaderList foreign = {{"Origin", "https://pos.example.net"}};
    EXPECT_EQ(post_json("/quick-print", R"({"items": []})", foreign).status, 403);
    EXPECT_EQ(post_json("/test-print", "", foreign).status, 403);
    EXPECT_TRUE(cups.lp_calls().empty());
}

TEST_F(PrintEndpoints, SlowPrinterDoesNotHoldOtherRequests) {
    select(nullptr, "Counter");
    cups.hold_lp();
    const unsigned short port = server.port();
    std::future<HttpReply> print = std::async(
        std::launch::async, [port] { return post(port, "/quick-print", R"({"items": []})"); });
    // Wait until lp has started (it records its arguments first).
    while ((cups.lp_calls().empty() || cups.lp_calls()[0].arguments.size() < 4) &&
           print.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
    }

    // lp is still holding the print's thread; status must answer meanwhile.
    EXPECT_EQ(get(port, "/status").status, 200);
    EXPECT_EQ(print.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    cups.release_lp();
    HttpReply printed = print.get();
    EXPECT_EQ(printed.status, 200);
    EXPECT_EQ(cups.lp_calls().at(0).input, empty_quick_receipt());
}

}  // namespace
}  // namespace quillbarrow::testing
