// The printer endpoints and the status page over this system's printers, as main wires them,
// against a private CUPS scheduler: what a state message may hold never adds or hides a
// printer, a printer out of paper says so in words, and a listing of states is one IPP request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "json/value.hpp"
#include "local_api/http.hpp"
#include "printing/transport/discovery_join.hpp"
#include "services.hpp"
#include "support/eventually.hpp"
#include "support/fake_services.hpp"
#include "support/private_cupsd_test.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::local_api {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SystemPrinters : public quillbarrow::testing::PrivateCupsdTest {
protected:
    quillbarrow::testing::TempDir app_dir;
    config::ConfigFile config{app_dir.path()};
    printing::DiscoveryJoin joined{std::move(printers)};
    quillbarrow::testing::FakeHttpClient no_network;
    Services services{config, joined, no_network, "Linux"};
    Router router = default_router();

    Response handle(std::string method, std::string target, std::string body = "") {
        Request request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.body = std::move(body);
        return LocalHandler(router, services).handle(request);
    }

    json::Value get_json(const std::string& target) {
        const Response response = handle("GET", target);
        EXPECT_EQ(response.status, 200) << response.body;
        return json::parse(response.body);
    }

    std::vector<std::string> status_printers() {
        std::vector<std::string> names;
        const json::Value status = get_json("/status");
        for (const json::Value& name : status.find("printers")->as_array())
            names.push_back(name.as_string());
        return names;
    }

    // Each entry of /printers as "name state".
    std::vector<std::string> printer_states() {
        std::vector<std::string> states;
        const json::Value answer = get_json("/printers");
        for (const json::Value& printer : answer.find("printers")->as_array()) {
            states.push_back(printer.find("name")->as_string() + " " +
                             printer.find("state")->as_string());
        }
        return states;
    }

    // How many rows of the page's printer table name `printer`.
    std::size_t page_rows_of(const std::string& printer) {
        const std::string page = handle("GET", "/").body;
        const std::string row = "<tr><td>" + printer + "</td>";
        std::size_t count = 0;
        for (std::size_t at = page.find(row); at != std::string::npos; at = page.find(row, at + 1))
            ++count;
        return count;
    }
};

// A state message with a line break in it goes on unindented in `lpstat -p`, where it reads like
// a printer line: it may neither invent a printer nor show a paused one a second time.
TEST_F(SystemPrinters, StateMessagesAddNoPrinterAndShowNoneTwice) {
    cupsd.add_raw_queue("Alpha");
    cupsd.add_raw_queue("Caf\xc3\xa9");
    cupsd.add_raw_queue("Receipt");
    config::update_config(config,
                          [](json::Object& object) { object.set("printer_name", "Receipt"); });
    cupsd.disable_queue("Caf\xc3\xa9", "all good\nprinter Injected_Printer is idle.");
    cupsd.disable_queue("Alpha", "ok\nprinter Receipt is idle.");
    cupsd.disable_queue("Receipt", "Paused by owner");

    EXPECT_THAT(status_printers(), ElementsAre("Alpha", "Caf\xc3\xa9", "Receipt"));
    EXPECT_THAT(printer_states(),
                ElementsAre("Alpha paused", "Caf\xc3\xa9 paused", "Receipt paused"));
    EXPECT_EQ(page_rows_of("Injected_Printer"), 0u);
    EXPECT_EQ(page_rows_of("Receipt"), 1u);
    EXPECT_EQ(page_rows_of("Caf\xc3\xa9"), 1u);
    // The message is shown as the text it is, escaped, in its own printer's row.
    EXPECT_THAT(handle("GET", "/").body,
                HasSubstr("all good\nprinter Injected_Printer is idle.</td>"));

    const Response refused =
        handle("POST", "/select-printer", R"({"printer_name": "Injected_Printer"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, HasSubstr("Printer not found"));
    EXPECT_EQ(config::default_printer(config), "Receipt");
}

TEST_F(SystemPrinters, PrinterOutOfPaperSaysSoInPrintersAndOnThePage) {
    cupsd.add_backend_queue("Counter",
                            "cat > /dev/null\n"
                            "echo 'STATE: +media-empty-error' >&2\n");
    joined.print_raw("receipt\n", std::string("Counter"));
    json::Value counter;
    EXPECT_TRUE(quillbarrow::testing::eventually(
        [&] {
            counter = get_json("/printers").find("printers")->as_array().at(0);
            // The reason stays once the backend has gone and the job is done.
            return counter.find("state")->as_string() == "error" &&
                   counter.find("jobs_waiting")->as_integer().digits == "0";
        },
        30s))
        << json::write_compact(counter);
    EXPECT_EQ(json::write_compact(counter),
              R"({"name": "Counter", "state": "error", "message": "Out of paper", )"
              R"("reasons": ["media-empty-error"], "jobs_waiting": 0, "main": false, )"
              R"("quick": false, "text": "ascii"})");
    EXPECT_THAT(handle("GET", "/").body,
                HasSubstr("<tr><td>Counter</td><td class=\"state-error\">error</td><td>Out of "
                          "paper</td>"));
}

TEST_F(SystemPrinters, PrinterStatesAreOneIppRequestAndNoLpstat) {
    cupsd.add_raw_queue("Counter");
    cupsd.add_raw_queue("Kitchen");
    // lpstat runs would show in the access log as the requests they make.
    const auto requests = [&] {
        return cupsd.ipp_requests("CUPS-Get-Printers") + cupsd.ipp_requests("Get-Jobs") +
               cupsd.ipp_requests("CUPS-Get-Default");
    };
    const std::size_t before = requests();
    EXPECT_THAT(printer_states(), ElementsAre("Counter ready", "Kitchen ready"));
    EXPECT_TRUE(quillbarrow::testing::eventually([&] { return requests() > before; }, 10s));
    std::this_thread::sleep_for(200ms);  // time for a second request to be logged, if any
    EXPECT_EQ(requests(), before + 1);
    EXPECT_EQ(cupsd.ipp_requests("CUPS-Get-Printers"), 1u);
}

}  // namespace
}  // namespace quillbarrow::local_api
