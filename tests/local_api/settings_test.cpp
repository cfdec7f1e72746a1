// A printer's text mode: how the configuration holds it, the endpoints and forms that set it,
// who may call them, and every ESC/POS print path rendering with it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "cloud/worker.hpp"
#include "config/config.hpp"
#include "config/printer_settings.hpp"
#include "json/value.hpp"
#include "local_api/http.hpp"
#include "local_api/state_views.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/documents/escpos_commands.hpp"
#include "support/escpos_pictures.hpp"
#include "support/fake_services.hpp"
#include "support/local_requests.hpp"
#include "support/temp_dir.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::local_api {
namespace {

using printing::TextMode;
using quillbarrow::testing::FakeServices;
using quillbarrow::testing::make_request;
using quillbarrow::testing::read_file;
using quillbarrow::testing::stream_pictures;
using quillbarrow::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string OWN_ORIGIN = "http://127.0.0.1:8765";
const std::string FORM_TYPE = "application/x-www-form-urlencoded";

Request form_post(std::string target, std::string body, std::string origin = OWN_ORIGIN) {
    Headers headers = {{"Content-Type", FORM_TYPE}};
    if (!origin.empty()) headers.emplace_back("Origin", std::move(origin));
    return make_request("POST", std::move(target), std::move(body), std::move(headers));
}

std::string header(const Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "(none)";
}

// A receipt whose item needs raster lines; the rest of it is ASCII.
const char* const HINDI_ITEM = R"({"items": [{"name": "चाय", "qty": 2, "price": 15}]})";

class PrinterSettings : public ::testing::Test {
protected:
    FakeServices fake;
    quillbarrow::testing::TestMonitor observed{fake.app_dir.path(), fake.printers};
    Services services{fake.config, fake.printers, fake.http, "Linux", &observed.monitor};
    Router router = default_router();

    void SetUp() override { fake.printers.set_printers({"Counter", "Kitchen"}); }

    Response handle(const Request& made) { return LocalHandler(router, services).handle(made); }
    void write_config(const std::string& text) { write_file(fake.config.path(), text); }
    std::string config_text() { return read_file(fake.config.path()); }
    json::Object config() { return config::load_config(fake.config); }
    std::string last_job() { return fake.printers.raw_jobs().back().data; }
};

TEST(PrinterSettingsConfig, AnythingButAWellFormedRasterEntryReadsAsAscii) {
    const struct {
        const char* config;
        TextMode counter;
    } cases[] = {
        {R"({})", TextMode::ascii},
        {R"({"printer_settings": {"Counter": {"text": "raster"}}})", TextMode::raster},
        {R"({"printer_settings": {"Counter": {"text": "ascii"}}})", TextMode::ascii},
        {R"({"printer_settings": {"counter": {"text": "raster"}}})", TextMode::ascii},
        {R"({"printer_settings": {"Counter": {"text": "RASTER"}}})", TextMode::ascii},
        {R"({"printer_settings": {"Counter": {"text": "bitmap"}}})", TextMode::ascii},
        {R"({"printer_settings": {"Counter": {"text": 1}}})", TextMode::ascii},
        {R"({"printer_settings": {"Counter": "raster"}})", TextMode::ascii},
        {R"({"printer_settings": ["Counter"]})", TextMode::ascii},
        {R"({"printer_settings": null})", TextMode::ascii},
    };
    for (const auto& c : cases) {
        const json::Object config = json::parse(c.config).as_object();
        EXPECT_EQ(config::text_mode(config, "Counter"), c.counter) << c.config;
        EXPECT_EQ(config::text_mode(config, std::nullopt), TextMode::ascii) << c.config;
    }
}

TEST(PrinterSettingsConfig, SettingAModeKeepsEverythingElseAndMendsAMalformedEntry) {
    json::Object config = json::parse(R"({"printer_name": "Counter", "printer_settings": )"
                                      R"({"Kitchen": {"text": "raster", "note": 1}, )"
                                      R"("Counter": "junk"}, "extra": [1]})")
                              .as_object();
    config::set_text_mode(config, "Counter", TextMode::raster);
    config::set_text_mode(config, "Kitchen", TextMode::ascii);
    EXPECT_EQ(json::write_compact(config),
              R"({"printer_name": "Counter", "printer_settings": )"
              R"({"Kitchen": {"text": "ascii", "note": 1}, "Counter": {"text": "raster"}}, )"
              R"("extra": [1]})");

    json::Object broken = json::parse(R"({"printer_settings": "x"})").as_object();
    config::set_text_mode(broken, "Counter", TextMode::raster);
    EXPECT_EQ(json::write_compact(broken),
              R"({"printer_settings": {"Counter": {"text": "raster"}}})");
}

TEST_F(PrinterSettings, SetsTheModeAndAnswersIt) {
    write_config(R"({"token": "t", "printer_name": "Kitchen"})");
    const Response response = handle(make_request(
        "POST", "/printer-settings", R"({"printer_name": "Counter", "text": "raster"})"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"success": true, "printer_name": "Counter", "text": "raster"})");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);
    EXPECT_EQ(json::write_compact(config()),
              R"({"token": "t", "printer_name": "Kitchen", )"
              R"("printer_settings": {"Counter": {"text": "raster"}}})");

    // Later updates of other settings keep it.
    EXPECT_EQ(
        handle(make_request("POST", "/quick-select-printer", R"({"printer_name": "Kitchen"})"))
            .status,
        200);
    EXPECT_EQ(handle(make_request("POST", "/deselect-printer")).status, 200);
    EXPECT_EQ(config::text_mode(config(), "Counter"), TextMode::raster);
}

TEST_F(PrinterSettings, RefusesUnknownPrintersAndModesAndChangesNothing) {
    write_config(R"({"printer_settings": {"Counter": {"text": "raster"}}})");
    const std::string before = config_text();
    const std::string mode_message =
        R"({"success": false, "message": "Unknown text mode: \"text\" must be \"ascii\" or )"
        R"(\"raster\""})";
    const struct {
        const char* body;
        std::string answer;
    } cases[] = {
        {R"({"printer_name": "Bar", "text": "ascii"})",
         R"({"success": false, "message": "Printer not found"})"},
        {R"({"text": "ascii"})", R"({"success": false, "message": "Printer not found"})"},
        {R"({"printer_name": "Counter", "text": "bitmap"})", mode_message},
        {R"({"printer_name": "Counter", "text": "Raster"})", mode_message},
        {R"({"printer_name": "Counter", "text": null})", mode_message},
        {R"({"printer_name": "Counter"})", mode_message},
        {R"(["Counter"])",
         R"({"success": false, "message": "Request body must be a JSON object"})"},
    };
    for (const auto& c : cases) {
        const Response response = handle(make_request("POST", "/printer-settings", c.body));
        EXPECT_EQ(response.status, 400) << c.body;
        EXPECT_EQ(response.body, c.answer) << c.body;
    }
    EXPECT_EQ(config_text(), before);
}

TEST_F(PrinterSettings, OnlyTheSettingsEndpointsAdmitTheConnectorsOwnOrigin) {
    const std::string body = R"({"printer_name": "Counter", "text": "ascii"})";
    for (const char* target : {"/printer-settings", "/printer-sample"}) {
        for (const std::string& origin : {std::string(build::ALLOWED_ORIGIN), OWN_ORIGIN,
                                          std::string("http://localhost:8765")}) {
            EXPECT_EQ(handle(make_request("POST", target, body, {{"Origin", origin}})).status, 200)
                << target << " " << origin;
        }
        for (const char* origin :
             {"https://evil.example", "null", "http://127.0.0.1:8766", "https://127.0.0.1:8765",
              "http://127.0.0.1", "http://rebind.test:8765", "http://127.0.0.1:8765.evil"}) {
            EXPECT_EQ(handle(make_request("POST", target, body, {{"Origin", origin}})).status, 403)
                << target << " " << origin;
        }
        // A rebinding page is its own origin on the connector's port: the Host check stops it.
        EXPECT_EQ(handle(make_request(
                             "POST", target, body,
                             {{"Host", "rebind.test:8765"}, {"Origin", "http://rebind.test:8765"}}))
                      .status,
                  421)
            << target;
    }
    EXPECT_EQ(fake.printers.raw_jobs().size(), 3u);

    // Every other endpoint still refuses the connector's own origin.
    const std::vector<std::pair<std::string, std::string>> others = {
        {"GET", "/health"},
        {"GET", "/status"},
        {"GET", "/quick-status"},
        {"GET", "/printers"},
        {"GET", "/jobs"},
        {"GET", "/diagnostics"},
        {"POST", "/select-printer"},
        {"POST", "/quick-select-printer"},
        {"POST", "/deselect-printer"},
        {"POST", "/quick-deselect-printer"},
        {"POST", "/quick-print"},
        {"POST", "/test-print"},
        {"POST", "/connect"},
        {"POST", "/no-such-path"}};
    for (const auto& [method, target] : others) {
        for (const std::string& origin : {OWN_ORIGIN, std::string("http://localhost:8765")}) {
            EXPECT_EQ(handle(make_request(method, target, body, {{"Origin", origin}})).status, 403)
                << method << " " << target << " " << origin;
        }
    }
}

TEST_F(PrinterSettings, FormPostsFromTheOwnOriginAloneChangeTheSetting) {
    write_config(R"({"printer_name": "Counter"})");
    const std::string before = config_text();
    const std::string form = "printer_name=Counter&text=raster";
    // A foreign page's form, the point-of-sale origin's, and one without Origin change nothing.
    for (const std::string& origin :
         {std::string("https://evil.example"), std::string(build::ALLOWED_ORIGIN), std::string()}) {
        EXPECT_EQ(handle(form_post("/printer-settings", form, origin)).status, 403) << origin;
        EXPECT_EQ(handle(form_post("/printer-sample", "printer_name=Counter", origin)).status, 403)
            << origin;
    }
    EXPECT_EQ(config_text(), before);
    EXPECT_TRUE(fake.printers.raw_jobs().empty());

    // `curl -d` sends JSON under the form type: it is read, and answered, as JSON.
    const Response curl = handle(
        form_post("/printer-settings", R"({"printer_name": "Kitchen", "text": "raster"})", ""));
    EXPECT_EQ(curl.status, 200);
    EXPECT_EQ(curl.body, R"({"success": true, "printer_name": "Kitchen", "text": "raster"})");

    for (const std::string& origin : {OWN_ORIGIN, std::string("http://localhost:8765")}) {
        const Response response = handle(form_post("/printer-settings", form, origin));
        EXPECT_EQ(response.status, 303) << origin;
        EXPECT_EQ(header(response, "Location"), "/");
        EXPECT_EQ(response.body, "");
    }
    EXPECT_EQ(config::text_mode(config(), "Counter"), TextMode::raster);
    EXPECT_EQ(config::text_mode(config(), "Kitchen"), TextMode::raster);

    // Form encoding: "+" is a space and escapes are decoded, so a name with both is found.
    fake.printers.set_printers({"Bar & Grill 2"});
    EXPECT_EQ(
        handle(form_post("/printer-settings", "text=raster&printer_name=Bar+%26+Grill%202")).status,
        303);
    EXPECT_EQ(config::text_mode(config(), "Bar & Grill 2"), TextMode::raster);
}

TEST_F(PrinterSettings, AFailedFormPostAnswersAPageThatSaysWhy) {
    const struct {
        const char* target;
        const char* body;
        const char* says;
    } cases[] = {
        {"/printer-settings", "printer_name=%3Cb%3EBar&text=raster",
         "The setting was not changed: Printer not found"},
        {"/printer-settings", "printer_name=Counter&text=bold",
         "The setting was not changed: Unknown text mode"},
        {"/printer-settings", "printer_name=%FF&text=raster",
         "The setting was not changed: Request body is not valid UTF-8"},
        {"/printer-settings", "printer_name=%zz",
         "The setting was not changed: Request body is not"},
        {"/printer-sample", "printer_name=Bar", "The sample was not printed: Printer not found"},
    };
    for (const auto& c : cases) {
        const Response response = handle(form_post(c.target, c.body));
        EXPECT_EQ(response.status, 400) << c.body;
        EXPECT_EQ(header(response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(header(response, "Content-Security-Policy"), STATUS_PAGE_POLICY);
        EXPECT_THAT(response.body, HasSubstr(c.says)) << c.body;
        EXPECT_THAT(response.body, HasSubstr(R"(<a href="/">)"));
        EXPECT_THAT(response.body, Not(HasSubstr("<b>")));
    }
    EXPECT_FALSE(config::load_config(fake.config).contains("printer_settings"));
}

TEST_F(PrinterSettings, EveryEscposPathPrintsInThePrintersModeReadAtEachPrint) {
    const json::Value hindi = json::parse(HINDI_ITEM);
    const auto print_quick = [&] {
        ASSERT_EQ(handle(make_request("POST", "/quick-print", HINDI_ITEM)).status, 200);
    };
    const auto print_cloud = [&] { cloud::print_receipt_job(services, hindi, "Counter"); };
    const json::Value quick_receipt =
        json::parse(R"({"shop_name": "Quillbarrow", "bill_id": "", "items": [{"name": "चाय", )"
                    R"("qty": 2, "price": 15}], "total": 0, "cgst": 0, "sgst": 0, )"
                    R"("gst_enabled": false, "address": "", "gst_number": ""})");
    const std::string ascii_bytes = printing::escpos_receipt(quick_receipt);
    const std::string test_bytes = printing::escpos_receipt(
        json::parse(R"({"shop_name": "Quillbarrow", "bill_id": "TEST", )"
                    R"("items": [{"name": "Printer Test", "qty": 1, "price": 0}], "total": 0})"));
    write_config(R"({"printer_name": "Counter", "quick_printer_name": "Counter"})");

    print_quick();
    EXPECT_EQ(last_job(), ascii_bytes);
    print_cloud();
    EXPECT_EQ(last_job(), printing::escpos_receipt(hindi));

    ASSERT_EQ(handle(make_request("POST", "/printer-settings",
                                  R"({"printer_name": "Counter", "text": "raster"})"))
                  .status,
              200);
    print_quick();
    EXPECT_EQ(last_job(), printing::escpos_receipt(quick_receipt, {TextMode::raster}));
    EXPECT_EQ(stream_pictures(last_job()).size(), 1u);
    print_cloud();
    EXPECT_EQ(last_job(), printing::escpos_receipt(hindi, {TextMode::raster}));
    EXPECT_EQ(stream_pictures(last_job()).size(), 1u);
    // A receipt of pure ASCII is byte for byte the same in both modes.
    ASSERT_EQ(handle(make_request("POST", "/test-print")).status, 200);
    EXPECT_EQ(last_job(), test_bytes);
    // A4 invoices don't look at the mode.
    cloud::print_receipt_job(services, json::parse(R"({"paper_width": "A4"})"), "Counter");
    EXPECT_EQ(fake.printers.page_jobs().size(), 1u);

    // Another printer keeps its own mode, and a change is seen by the next print.
    write_config(R"({"printer_name": "Kitchen", "quick_printer_name": "Kitchen", )"
                 R"("printer_settings": {"Counter": {"text": "raster"}}})");
    print_quick();
    EXPECT_EQ(last_job(), ascii_bytes);
    cloud::print_receipt_job(services, hindi, "Kitchen");
    EXPECT_EQ(last_job(), printing::escpos_receipt(hindi));
}

TEST_F(PrinterSettings, QuickPrintCopiesTheQrAndTheDrawerPulse) {
    write_config(R"({"quick_printer_name": "Counter"})");
    ASSERT_EQ(handle(make_request("POST", "/quick-print",
                                  R"({"items": [], "qr": "upi://pay?pa=shop@bank&am=12.50", )"
                                  R"("open_drawer": true, "phone": "ignored"})"))
                  .status,
              200);
    const std::string with_both = last_job();
    EXPECT_EQ(with_both,
              printing::escpos_receipt(json::parse(
                  R"({"shop_name": "Quillbarrow", "bill_id": "", "items": [], "total": 0, )"
                  R"("cgst": 0, "sgst": 0, "gst_enabled": false, "address": "", )"
                  R"("gst_number": "", "qr": "upi://pay?pa=shop@bank&am=12.50", )"
                  R"("open_drawer": true})")));
    EXPECT_EQ(with_both.substr(2, printing::escpos::DRAWER_PULSE.size()),
              printing::escpos::DRAWER_PULSE);
    EXPECT_THAT(with_both, HasSubstr("upi://pay?pa=shop@bank&am=12.50"));

    // Without the keys the receipt is the one of before; a false drawer adds nothing.
    ASSERT_EQ(handle(make_request("POST", "/quick-print", R"({"items": []})")).status, 200);
    const std::string plain = last_job();
    ASSERT_EQ(handle(make_request("POST", "/quick-print", R"({"items": [], "open_drawer": false})"))
                  .status,
              200);
    EXPECT_EQ(last_job(), plain);
    EXPECT_THAT(plain, Not(HasSubstr(std::string(printing::escpos::DRAWER_PULSE))));
    // A QR past its bound fails the print with the renderer's message.
    const Response too_long = handle(make_request(
        "POST", "/quick-print", R"({"items": [], "qr": ")" + std::string(701, 'a') + R"("})"));
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(fake.printers.raw_jobs().size(), 3u);
}

TEST_F(PrinterSettings, TheSampleIsRecordedAndDrawsTheShopsScriptOnlyInRaster) {
    // In ascii mode no picture is drawn, so nothing lacks a font.
    EXPECT_EQ(
        handle(make_request("POST", "/printer-sample", R"({"printer_name": "Kitchen"})")).body,
        R"({"success": true, "printer": "Kitchen", "warning": null})");
    const std::string ascii = last_job();
    EXPECT_TRUE(stream_pictures(ascii).empty());
    // Accents print as their base letters, and every amount stays in its column.
    EXPECT_THAT(ascii, HasSubstr("\n" + std::string(18, ' ') + "2      30.00\n"));
    EXPECT_THAT(ascii, HasSubstr("\nCreme brulee      1     120.00\n"));

    write_config(R"({"printer_settings": {"Kitchen": {"text": "raster"}}})");
    EXPECT_EQ(handle(form_post("/printer-sample", "printer_name=Kitchen")).status, 303);
    // The Hindi, Tamil and accented item rows and the footer are pictures.
    EXPECT_GE(stream_pictures(last_job()).size(), 5u);

    const std::vector<monitor::JobRecord> jobs = observed.jobs.latest();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(monitor::source_name(jobs[0].source), "sample");
    EXPECT_EQ(jobs[0].printer, "Kitchen");

    EXPECT_EQ(handle(make_request("POST", "/printer-sample", R"({"printer_name": "Bar"})")).body,
              R"({"success": false, "message": "Printer not found"})");
    fake.printers.set_failure("lp failed");
    EXPECT_EQ(
        handle(make_request("POST", "/printer-sample", R"({"printer_name": "Kitchen"})")).body,
        R"({"success": false, "message": "lp failed"})");
}

TEST_F(PrinterSettings, TheStatusPageOffersEachPrintersModeAndSample) {
    fake.printers.set_printers({"Counter", "Kitchen \"2\""});
    write_config(R"({"printer_settings": {"Kitchen \"2\"": {"text": "raster"}}})");
    const Response page = handle(make_request("GET", "/", "", {{"Origin", OWN_ORIGIN}}));
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(header(page, "Content-Security-Policy"), HasSubstr("form-action 'self'"));
    EXPECT_EQ(header(page, "Referrer-Policy"), "same-origin");
    const std::string& html = page.body;
    const std::string counter = R"(<input type="hidden" name="printer_name" value="Counter">)";
    const std::string kitchen =
        R"(<input type="hidden" name="printer_name" value="Kitchen &quot;2&quot;">)";
    EXPECT_THAT(html, HasSubstr(R"(<form method="post" action="/printer-settings">)" + counter +
                                R"(<button type="submit" name="text" value="ascii" )"
                                R"(aria-pressed="true" disabled>ascii</button>)"
                                R"(<button type="submit" name="text" value="raster" )"
                                R"(aria-pressed="false">raster</button></form>)"
                                R"(<form method="post" action="/printer-sample">)" +
                                counter + R"(<button type="submit">Print sample</button></form>)"));
    EXPECT_THAT(html, HasSubstr(kitchen + R"(<button type="submit" name="text" value="ascii" )"
                                          R"(aria-pressed="false">ascii</button>)"
                                          R"(<button type="submit" name="text" value="raster" )"
                                          R"(aria-pressed="true" disabled>raster</button>)"));
}

}  // namespace
}  // namespace quillbarrow::local_api
