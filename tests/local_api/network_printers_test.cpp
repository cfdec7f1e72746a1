// Network receipt printers through the local API: adding, replacing and removing them by JSON
// and by the form page, the refusals, and what /printers, the status page, the selections and
// the prints make of them, against printer simulators on loopback ports chosen at run time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/network_printers.hpp"
#include "json/value.hpp"
#include "local_api/http.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/discovery_join.hpp"
#include "printing/transport/escpos_status.hpp"
#include "printing/transport/print_receipt.hpp"
#include "printing/transport/printer_set.hpp"
#include "printing/transport/tcp_printers.hpp"
#include "support/escpos_printer_simulator.hpp"
#include "support/eventually.hpp"
#include "support/failure_of.hpp"
#include "support/fake_services.hpp"
#include "support/local_requests.hpp"
#include "support/temp_dir.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::local_api {
namespace {

using namespace std::chrono_literals;
using quillbarrow::testing::EscposPrinterSimulator;
using quillbarrow::testing::FakeHttpClient;
using quillbarrow::testing::FakePrinters;
using quillbarrow::testing::make_request;
using quillbarrow::testing::read_file;
using quillbarrow::testing::TempDir;
using quillbarrow::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using Switches = EscposPrinterSimulator::Switches;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Held as a std::string so that the tests can join it with receipt bytes. The simulator receives
// this block before a receipt and again after it.
const std::string REQUESTS(printing::escpos_status::REQUESTS);
const std::string OWN_ORIGIN = "http://127.0.0.1:8765";
const std::string PAGE_ORIGIN = "https://app.quillbarrow.com";

// An empty origin leaves the header out altogether instead of sending it empty, which lets a test
// post a form as a client that names no origin.
Request form_post(std::string body, std::string origin = OWN_ORIGIN) {
    Headers headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!origin.empty()) headers.emplace_back("Origin", std::move(origin));
    return make_request("POST", "/network-printers", std::move(body), std::move(headers));
}

// Returns the first header with exactly this name, case included. The "(none)" for a missing one
// makes a failed comparison readable and equals none of the expected values.
std::string header(const Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "(none)";
}

// The connector's printers as main wires them: the system's (a fake that records its jobs)
// and the network printers the configuration lists, with short time-outs.
class NetworkPrintersApi : public ::testing::Test {
protected:
    // Runs as the initializer of the printers member, so it may use only members declared above
    // it, which are app_dir, config_file and system.
    std::unique_ptr<printing::PrinterAccess> make_printers() {
        auto system_printers =
            std::make_unique<FakePrinters>(std::vector<std::string>{"Counter", "Kitchen"});
        // Taken before the unique_ptr is moved into the list. The pointer doesn't own the fake; it
        // stays valid as long as printers, which ends up owning the whole chain.
        system = system_printers.get();
        printing::TcpTimeouts timeouts;
        timeouts.answer = 300ms;
        timeouts.listing = 300ms;
        timeouts.write_stall = 300ms;
        // With no time for which a state stays fresh, each question goes to the simulator again.
        // TheDrawerShowsWhereOneIsConnected changes a switch between two requests and expects the
        // new answer at once.
        timeouts.state_refresh = 0ms;
        std::vector<std::unique_ptr<printing::PrinterAccess>> transports;
        // The system's printers go in first, and the order shows: the tests expect Counter and
        // Kitchen ahead of any network printer.
        transports.push_back(std::move(system_printers));
        // The list is read from the configuration file whenever the transport asks for it. That is
        // how a printer added through the API can be used by the next request without building the
        // printers again.
        transports.push_back(printing::make_tcp_printers(
            [this] { return config::network_printers(config::load_config(config_file)); },
            timeouts));
        return std::make_unique<printing::DiscoveryJoin>(
            std::make_unique<printing::PrinterSet>(std::move(transports)));
    }

    // The handler is built anew for each request, so what one request leaves for the next lives in
    // the configuration file, the printers and the monitor, not in the handler.
    Response handle(const Request& made) { return LocalHandler(router, services).handle(made); }
    Response post(std::string_view body) {
        return handle(make_request("POST", "/network-printers", std::string(body)));
    }
    // Adds a network printer on the simulator through the API.
    void add(const std::string& name, const EscposPrinterSimulator& simulator,
             bool drawer = false) {
        // The drawer key is left out when false, so these calls also exercise its default.
        const Response added =
            post(R"({"name": ")" + name + R"(", "host": "127.0.0.1", "port": )" +
                 std::to_string(simulator.port()) + (drawer ? R"(, "drawer": true)" : "") + "}");
        // ASSERT_EQ leaves add, not the test that called it. The test goes on with the printer
        // missing, and the body printed here tells why.
        ASSERT_EQ(added.status, 200) << added.body;
    }
    // Looks the printer up through /printers, as a client sees it, not in the configuration. Some
    // tests call it just for the failure it reports when the name isn't listed.
    json::Object printer_entry(const std::string& name) {
        const json::Value answer = json::parse(handle(make_request("GET", "/printers")).body);
        for (const json::Value& entry : answer.find("printers")->as_array()) {
            if (entry.find("name")->as_string() == name) return entry.as_object();
        }
        ADD_FAILURE() << name << " is not in /printers";
        return {};
    }
    std::string config_text() { return read_file(config_file.path()); }

    TempDir app_dir;
    config::ConfigFile config_file{app_dir.path()};
    // Must be declared before printers. Members are initialized in order of declaration, so were
    // it below, its nullptr would overwrite the pointer that make_printers had just stored.
    FakePrinters* system = nullptr;
    std::unique_ptr<printing::PrinterAccess> printers = make_printers();
    FakeHttpClient http;
    // The monitor and the services refer to the members above them, so this order also ensures
    // that those are destroyed later than the objects that use them.
    quillbarrow::testing::TestMonitor observed{app_dir.path(), *printers};
    Services services{config_file, *printers, http, "Linux", &observed.monitor};
    Router router = default_router();
};

TEST_F(NetworkPrintersApi, AddsReplacesAndRemovesUnderItsOwnKeyAlone) {
    // Keys that have nothing to do with network printers, one of them unknown to the connector.
    // They must come through each save unchanged and in their place.
    write_file(config_file.path(),
               R"({"printer_name": "Counter", "token": "t", "someone_else": [1, 2]})");
    // The blanks around the name are trimmed before it is stored, so the later request for plain
    // "Bar" finds this same entry and replaces it.
    Response added = post(R"({"name": " Bar ", "host": "192.0.2.10", "port": 9100})");
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.body, R"({"success": true, "name": "Bar", "host": "192.0.2.10", "port": 9100, )"
                          R"("drawer": false})");
    // The port defaults to 9100; a second printer goes after the first.
    EXPECT_EQ(post(R"({"name": "Terrace", "host": "terrace-printer.local"})").body,
              R"({"success": true, "name": "Terrace", "host": "terrace-printer.local", )"
              R"("port": 9100, "drawer": false})");
    // The same name replaces the entry in its place.
    EXPECT_EQ(
        post(R"({"name": "Bar", "host": "[2001:db8::7]", "port": 9101, "drawer": true})").body,
        R"({"success": true, "name": "Bar", "host": "2001:db8::7", "port": 9101, )"
        R"("drawer": true})");
    // What is stored differs a little from what is answered. The default port is written out for
    // Terrace, but a false drawer is left out; the IPv6 address has lost its brackets. Bar is
    // still first although it was saved last.
    EXPECT_EQ(json::write_compact(config::load_config(config_file)),
              R"({"printer_name": "Counter", "token": "t", "someone_else": [1, 2], )"
              R"("network_printers": [{"name": "Bar", "host": "2001:db8::7", "port": 9101, )"
              R"("drawer": true}, {"name": "Terrace", "host": "terrace-printer.local", )"
              R"("port": 9100}]})");

    // A host that is null asks for removal. A request without a host is a different thing: it is
    // refused, as the table of refusals below shows.
    Response removed = post(R"({"name": "Bar", "host": null})");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, R"({"success": true, "name": "Bar", "host": null})");
    EXPECT_THAT(config_text(), Not(HasSubstr("Bar")));
    EXPECT_THAT(config_text(), HasSubstr("\"someone_else\""));
    EXPECT_EQ(header(removed, "Access-Control-Allow-Origin"), "https://app.quillbarrow.com");
}

// An entry written into the file by hand is listed even when its name is one the endpoint
// wouldn't add (too long, a control character); it can still be removed by that name.
TEST_F(NetworkPrintersApi, AHandWrittenEntryThatIsListedCanBeRemoved) {
    // The form page allows 100 characters for a name, so 120 is beyond what can be added.
    const std::string long_name(120, 'L');
    write_file(config_file.path(), R"({"network_printers": [{"name": ")" + long_name +
                                       R"(", "host": "192.0.2.10"}, )"
                                       R"({"name": "Tab\tBar", "host": "192.0.2.11"}]})");
    // The returned entries aren't used: printer_entry fails the test by itself if a name isn't
    // listed.
    printer_entry(long_name);
    printer_entry("Tab\tBar");
    EXPECT_EQ(post(R"({"name": ")" + long_name + R"(", "host": null})").status, 200);
    EXPECT_EQ(post(R"({"name": "Tab\tBar", "host": null})").status, 200);
    // Removing the last printer leaves an empty list under the key, not a file without the key.
    EXPECT_EQ(json::write_compact(config::load_config(config_file)), R"({"network_printers": []})");
    // Added again, the same names are refused.
    EXPECT_EQ(post(R"({"name": ")" + long_name + R"(", "host": "192.0.2.10"})").status, 400);
    EXPECT_EQ(post(R"({"name": "Tab\tBar", "host": "192.0.2.11"})").status, 400);
}

TEST_F(NetworkPrintersApi, RefusalsSayWhatIsWrongAndChangeNothing) {
    // Puts an entry in the file first, so that the comparison after the loop would also notice a
    // refusal that damaged or dropped what was there.
    post(R"({"name": "Bar", "host": "192.0.2.10"})");
    const std::string before = config_text();
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {R"([])", "Request body must be a JSON object"},
        {R"({"host": "192.0.2.10"})", "A network printer needs a name"},
        {R"({"name": "  ", "host": "192.0.2.10"})", "A network printer needs a name"},
        {R"({"name": 7, "host": "192.0.2.10"})", "A network printer needs a name"},
        {R"({"name": "Bar\u0007", "host": "192.0.2.10"})",
         "A printer name can't hold control characters"},
        {R"({"name": "Kitchen", "host": "192.0.2.10"})",
         "\"Kitchen\" is already the name of a system printer"},
        {R"({"name": "Terrace"})", "A network printer needs a host: its IP address or host name"},
        {R"({"name": "Terrace", "host": " "})",
         "A network printer needs a host: its IP address or host name"},
        {R"({"name": "Terrace", "host": 19202})", "The host must be an IP address or a host name"},
        {R"({"name": "Terrace", "host": "192.0.2.300"})",
         "Not an IP address or a host name: \"192.0.2.300\""},
        {R"({"name": "Terrace", "host": "http://printer/"})",
         "Not an IP address or a host name: \"http://printer/\""},
        {R"({"name": "Terrace", "host": "192.0.2.10", "port": 0})",
         "The port must be a whole number from 1 to 65535"},
        {R"({"name": "Terrace", "host": "192.0.2.10", "port": 65536})",
         "The port must be a whole number from 1 to 65535"},
        {R"({"name": "Terrace", "host": "192.0.2.10", "port": "9100"})",
         "The port must be a whole number from 1 to 65535"},
        {R"({"name": "Terrace", "host": "192.0.2.10", "port": 91.5})",
         "The port must be a whole number from 1 to 65535"},
        {R"({"name": "Terrace", "host": "192.0.2.10", "drawer": "yes"})",
         "\"drawer\" must be true or false"},
        {R"({"name": "Terrace", "host": null})", "No network printer is named Terrace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Response refused = post(c.body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(json::parse(refused.body).find("message")->as_string(), c.message);
    }
    EXPECT_EQ(config_text(), before);
    // A long host is repeated only in part.
    const Response long_host =
        post(R"({"name": "Terrace", "host": ")" + std::string(300, '#') + R"("})");
    // Of the 300 characters 77 are kept, and the ellipsis takes three bytes in UTF-8, which makes
    // 80 bytes between the quotes.
    EXPECT_EQ(json::parse(long_host.body).find("message")->as_string(),
              "Not an IP address or a host name: \"" + std::string(77, '#') + "\xE2\x80\xA6\"");
}

TEST_F(NetworkPrintersApi, TheFormPageAddsAndRemovesFromTheConnectorsOwnOriginAlone) {
    const Response page =
        handle(make_request("GET", "/network-printers", "", {{"Origin", OWN_ORIGIN}}));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page.body, HasSubstr(R"(<form method="post" action="/network-printers">)"));
    // A page that reloaded itself would throw away what someone is typing into the form.
    EXPECT_THAT(page.body, Not(HasSubstr("http-equiv=\"refresh\"")));

    // In this encoding + is a space and %3C and %3E are angle brackets, so the name is "Bar <b>".
    // The port field is sent but empty, as a browser does with a blank input, and must count as
    // not given: 9100 is stored.
    Response saved = handle(form_post("name=Bar+%3Cb%3E&host=192.0.2.10&port=&drawer=true"));
    // A 303 makes the browser fetch the page with GET, so reloading it afterwards doesn't send the
    // form again.
    EXPECT_EQ(saved.status, 303);
    EXPECT_EQ(header(saved, "Location"), "/network-printers");
    const std::vector<printing::NetworkPrinter> stored =
        config::network_printers(config::load_config(config_file));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Bar <b>");
    EXPECT_EQ(stored[0].port, 9100);
    EXPECT_TRUE(stored[0].drawer);
    const std::string listed = handle(make_request("GET", "/network-printers")).body;
    // The name is stored as typed and escaped when the page is written. Without that, the tag in
    // it would become part of the page.
    EXPECT_THAT(listed, HasSubstr("Bar &lt;b&gt;"));
    EXPECT_THAT(listed, HasSubstr("192.0.2.10:9100"));
    EXPECT_THAT(listed, Not(HasSubstr("<b>")));

    // A refused form comes back as typed, under the reason.
    const Response refused = handle(form_post("name=Terrace&host=not+a+host&port=9100"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, HasSubstr("The printer was not saved: Not an IP address or a host "
                                        "name: &quot;not a host&quot;"));
    EXPECT_THAT(refused.body, HasSubstr(R"(name="host" required value="not a host")"));
    EXPECT_THAT(refused.body, HasSubstr(R"(name="name" required maxlength="100" value="Terrace")"));

    // Form posts from anywhere else change nothing.
    for (const std::string& origin :
         {PAGE_ORIGIN, std::string("https://evil.example"), std::string()}) {
        // Even the cloud page's origin is refused here, and so is a form without any Origin,
        // although the JSON posts of this fixture carry none and are accepted.
        SCOPED_TRACE(origin);
        // The form asks for the removal of a printer that exists, so one that slipped through
        // would change the count checked below. The same form from the connector's own origin does
        // remove it, which shows that the origin alone made the difference.
        EXPECT_EQ(handle(form_post("name=Bar+%3Cb%3E&remove=true", origin)).status, 403);
    }
    EXPECT_EQ(
        handle(make_request("GET", "/network-printers", "", {{"Origin", "https://evil.example"}}))
            .status,
        403);
    EXPECT_EQ(config::network_printers(config::load_config(config_file)).size(), 1u);

    EXPECT_EQ(handle(form_post("name=Bar+%3Cb%3E&remove=true")).status, 303);
    EXPECT_TRUE(config::network_printers(config::load_config(config_file)).empty());
}

TEST_F(NetworkPrintersApi, EachStateReachesPrintersAndTheStatusPageInWords) {
    const struct {
        const char* what;
        Switches switches;
        const char* state;
        const char* message;  // "@" stands for the address
    } cases[] = {
        {"ready", {}, "ready", ""},
        {"near end", {.paper_near_end = true}, "ready", "Paper near end"},
        {"paper out", {.paper_out = true}, "error", "Out of paper"},
        {"cover open", {.cover_open = true}, "error", "Cover open"},
        {"silent", {.silent = true}, "offline", "No answer from @"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round has its own simulator on another port. Adding it under the same name replaces
        // the entry of the round before, so Bar points at the current one.
        EscposPrinterSimulator simulator(c.switches);
        add("Bar", simulator);
        std::string message = c.message;
        // The address isn't known until the simulator has its port, so it is put into the expected
        // text here.
        if (const auto at = message.find('@'); at != std::string::npos) {
            message.replace(at, 1, simulator.address());
        }
        const json::Object entry = printer_entry("Bar");
        EXPECT_EQ(entry.find("state")->as_string(), c.state);
        // Without anything to report, the JSON carries null while the cell on the status page is
        // just empty. A ready printer can still have a message, as with paper near its end.
        if (message.empty()) {
            EXPECT_TRUE(entry.find("message")->is_null());
        } else {
            EXPECT_EQ(entry.find("message")->as_string(), message);
        }
        EXPECT_EQ(entry.find("host")->as_string(), "127.0.0.1");
        EXPECT_EQ(entry.find("port")->as_integer().digits, std::to_string(simulator.port()));
        // These printers were added without a drawer, so the field is missing altogether, not
        // false or "closed".
        EXPECT_EQ(entry.find("drawer"), nullptr);

        const std::string page = handle(make_request("GET", "/")).body;
        EXPECT_THAT(page, HasSubstr("network, " + simulator.address()));
        EXPECT_THAT(page, HasSubstr("<td class=\"state-" + std::string(c.state) + "\">" + c.state +
                                    "</td><td>" + message));
    }
    // A system printer's entry is as it always was.
    const json::Object counter = printer_entry("Counter");
    EXPECT_EQ(counter.find("host"), nullptr);
    EXPECT_EQ(counter.find("port"), nullptr);
}

TEST_F(NetworkPrintersApi, TheDrawerShowsWhereOneIsConnected) {
    EscposPrinterSimulator simulator;
    add("Bar", simulator, true);
    EXPECT_EQ(printer_entry("Bar").find("drawer")->as_string(), "open");
    EXPECT_THAT(handle(make_request("GET", "/")).body, HasSubstr("Cash drawer open"));
    // The signal starts low, which reads as open; raising it on the running simulator must show as
    // closed in the next answer.
    simulator.set({.drawer_signal_high = true});
    EXPECT_EQ(printer_entry("Bar").find("drawer")->as_string(), "closed");
}

TEST_F(NetworkPrintersApi, ANetworkPrinterIsSelectedAndPrintedToLikeAnyOther) {
    EscposPrinterSimulator simulator;
    add("Bar", simulator);
    EXPECT_EQ(json::parse(handle(make_request("GET", "/status")).body).find("printers")->as_array(),
              (json::Array{"Counter", "Kitchen", "Bar"}));
    EXPECT_EQ(handle(make_request("POST", "/select-printer", R"({"printer_name": "Bar"})")).body,
              R"({"success": true, "printer": "Bar"})");
    EXPECT_EQ(
        handle(make_request("POST", "/quick-select-printer", R"({"printer_name": "Bar"})")).status,
        200);

    // The test print is the first of the two connections examined below and the quick print the
    // second.
    EXPECT_EQ(handle(make_request("POST", "/test-print")).body,
              R"({"success": true, "printer": "Bar"})");
    const std::string quick = R"({"items": [{"name": "Tea", "qty": 2, "price": 15}], "total": 30,)"
                              R"( "qr": "upi://pay?pa=shop@bank", "open_drawer": true})";
    EXPECT_EQ(handle(make_request("POST", "/quick-print", quick)).status, 200);
    // The printer's side may finish its bookkeeping a little after the request has been answered,
    // so the test waits for the count before it reads the recorded bytes.
    ASSERT_TRUE(
        quillbarrow::testing::eventually([&] { return simulator.connection_count() == 2; }));
    const std::vector<std::string> connections = simulator.connections();
    // The same ESC/POS bytes as any printer gets, QR and drawer pulse included, between the
    // status requests.
    const std::string quick_receipt = printing::escpos_receipt(json::parse(
        R"({"shop_name": "Quillbarrow", "bill_id": "", "items": [{"name": "Tea", "qty": 2, )"
        R"("price": 15}], "total": 30, "cgst": 0, "sgst": 0, "gst_enabled": false, "address": "",)"
        R"( "gst_number": "", "qr": "upi://pay?pa=shop@bank", "open_drawer": true})"));
    // The 24 extra bytes are the status requests before and after the receipt, 12 each. Waiting
    // for the full length first keeps the comparison from running on a half-received job.
    ASSERT_TRUE(quillbarrow::testing::eventually(
        [&] { return simulator.connections()[1].size() == quick_receipt.size() + 24; }));
    EXPECT_TRUE(simulator.connections()[1] == REQUESTS + quick_receipt + REQUESTS);
    // The receipt starts with ESC @, which initializes the printer, and comes straight after the
    // first status requests.
    EXPECT_TRUE(connections[0].starts_with(REQUESTS + "\x1b\x40"));
    EXPECT_TRUE(system->raw_jobs().empty());

    // Printed once the printer answered after the bytes: nothing left to follow.
    const std::vector<monitor::JobRecord> jobs = observed.jobs.latest();
    // The newest job comes first: entry 0 has the size of the quick receipt, which was printed
    // last. Its system_job is empty because no system queue took part.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].outcome, monitor::JobOutcome::printed);
    EXPECT_EQ(jobs[1].outcome, monitor::JobOutcome::printed);
    EXPECT_EQ(jobs[0].bytes, quick_receipt.size());
    EXPECT_EQ(jobs[0].system_job, "");
}

TEST_F(NetworkPrintersApi, APrinterOutOfPaperFailsThePrintAtOnce) {
    EscposPrinterSimulator simulator({.paper_out = true});
    add("Bar", simulator);
    handle(make_request("POST", "/select-printer", R"({"printer_name": "Bar"})"));
    const Response printed = handle(make_request("POST", "/test-print"));
    EXPECT_EQ(printed.status, 400);
    EXPECT_EQ(printed.body, R"({"success": false, "message": "Out of paper"})");
    // Nothing past the status requests reached the printer.
    ASSERT_TRUE(
        quillbarrow::testing::eventually([&] { return simulator.connection_count() == 1; }));
    // The state is asked for on the same connection before any receipt bytes are sent, so the
    // paper error stops the job while there is still nothing to print.
    EXPECT_EQ(simulator.connections()[0], REQUESTS);
    const std::vector<monitor::JobRecord> jobs = observed.jobs.latest();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].outcome, monitor::JobOutcome::failed);
    EXPECT_EQ(jobs[0].message, "Out of paper");
    EXPECT_THAT(observed.standard_error.str(), HasSubstr("print-failed job 1 (test) on \"Bar\""));
}

TEST_F(NetworkPrintersApi, APrinterThatClosesMidJobIsAFailureNotAPrint) {
    // Lets the first status requests through and closes after another 100 bytes, in the middle of
    // the receipt.
    EscposPrinterSimulator simulator({.close_after = REQUESTS.size() + 100});
    add("Bar", simulator);
    handle(make_request("POST", "/quick-select-printer", R"({"printer_name": "Bar"})"));
    json::Array items;
    // Makes the receipt far longer than those 100 bytes. With at least six characters for each
    // name, the names alone come to more than 18,000 bytes.
    for (int i = 0; i < 3000; ++i) {
        items.emplace_back(json::Object{{"name", "Item " + std::to_string(i)}, {"price", 1}});
    }
    const Response printed = handle(make_request(
        "POST", "/quick-print", json::write_compact(json::Object{{"items", std::move(items)}})));
    // The bytes may all have reached the system's buffers before the reset: then the status
    // request after them fails instead. Either way, it did not print.
    EXPECT_EQ(printed.status, 400);
    // Which of the two errors occurs depends on timing, so the test asks just for the printer's
    // address, which both messages must contain.
    EXPECT_THAT(printed.body, HasSubstr(simulator.address()));
    EXPECT_EQ(observed.jobs.latest().at(0).outcome, monitor::JobOutcome::failed);
}

TEST_F(NetworkPrintersApi, AnOfflinePrinterKeepsPrintersAnswering) {
    // The silent printer is added first, so its time-out falls before the entry of the ready one.
    // It must neither hold up the answer for good nor spoil the states of the others.
    EscposPrinterSimulator silent({.silent = true});
    EscposPrinterSimulator ready;
    add("Bar", silent);
    add("Terrace", ready);
    const json::Value answer = json::parse(handle(make_request("GET", "/printers")).body);
    const json::Array& listed = answer.find("printers")->as_array();
    ASSERT_EQ(listed.size(), 4u);
    // Entries 0 and 1 are the two system printers; the network printers follow in the order they
    // were added.
    EXPECT_EQ(listed[2].find("state")->as_string(), "offline");
    EXPECT_EQ(listed[3].find("state")->as_string(), "ready");
}

TEST_F(NetworkPrintersApi, AnInvoiceForANetworkPrinterIsRefusedWithWhy) {
    EscposPrinterSimulator simulator;
    add("Bar", simulator);
    const json::Value invoice = json::Object{{"paper_width", "A4"}, {"items", json::Array{}}};
    // Calls print_receipt directly, past the endpoints, since the rule belongs to the printing
    // code. The count of connections shows that the invoice is turned down before the printer is
    // contacted at all.
    EXPECT_EQ(quillbarrow::testing::failure_of(
                  [&] { printing::print_receipt(*printers, invoice, std::string("Bar")); }),
              "A4 invoices can't be printed on \"Bar\": it takes receipts only");
    EXPECT_EQ(simulator.connection_count(), 0u);
}

}  // namespace
}  // namespace quillbarrow::local_api
