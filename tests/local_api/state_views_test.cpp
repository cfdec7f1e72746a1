// GET /printers, /jobs, /diagnostics and the status page, through the request handler with
// fake printers and a monitor of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "local_api/http.hpp"
#include "local_api/state_views.hpp"
#include "monitor/monitor.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::local_api {
namespace {

using printing::PrinterCondition;
using printing::PrinterState;
using quillbarrow::testing::FakeServices;
using ::testing::HasSubstr;
using ::testing::Not;

// Without headers the request carries no Origin, and the handler admits that. Tests of the origin
// check pass one explicitly.
Request get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request;
    request.method = "GET";
    request.target = std::move(target);
    request.headers = std::move(headers);
    return request;
}

// No Content-Type is set, and the endpoints used here still read the body as JSON.
Request post(std::string target, std::string body = "") {
    Request request = get(std::move(target));
    request.method = "POST";
    request.body = std::move(body);
    return request;
}

class StateViews : public ::testing::Test {
protected:
    // The order of these members matters: observed borrows from fake, the three references are
    // bound to parts of observed, config writes to log, and services refers to all of them. Each
    // must be declared after what it uses.
    FakeServices fake;
    quillbarrow::testing::TestMonitor observed{fake.app_dir.path(), fake.printers};
    std::ostringstream& standard_error = observed.standard_error;
    monitor::EventLog& log = observed.log;
    monitor::CloudHealth& health = observed.health;
    // As main wires it: the store's line about a kept copy goes through the log.
    config::ConfigFile config{fake.app_dir.path(),
                              [this](const std::string& line) { log.write("config-kept", line); }};
    // The services get this fixture's config and not the one in fake. Both stand for the same file
    // in the same directory, so what write_config() stores through fake's path is what the handler
    // reads.
    Services services{config, fake.printers, fake.http, "Linux", &observed.monitor};
    Router router = default_router();

    void SetUp() override { fake.printers.set_printers({"Counter", "Kitchen"}); }

    Response handle(const Request& request) {
        return LocalHandler(router, services).handle(request);
    }
    void write_config(const std::string& text) {
        quillbarrow::testing::write_file(fake.config.path(), text);
    }
};

TEST_F(StateViews, PrintersAnswerStateMessageQueueAndSelection) {
    // Kitchen is the main printer, the quick printer and the one on raster, so each flag in the
    // answer is seen both set and unset across the two printers.
    write_config(R"({"printer_name": "Kitchen", "quick_printer_name": "Kitchen", )"
                 R"("printer_settings": {"Kitchen": {"text": "raster"}}})");
    // Counter leaves out the reasons, which must come out as an empty array, and its empty message
    // must come out as null. Kitchen fills every member.
    fake.printers.set_states({PrinterState{"Counter", PrinterCondition::ready, "", 0},
                              PrinterState{"Kitchen",
                                           PrinterCondition::offline,
                                           "Offline: The printer is not responding.",
                                           2,
                                           {"offline-report", "media-low-warning"}}});
    const Response response = handle(get("/printers"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(
        response.body,
        R"({"success": true, "printers": [)"
        R"({"name": "Counter", "state": "ready", "message": null, "reasons": [], "jobs_waiting": 0, )"
        R"("main": false, "quick": false, "text": "ascii"}, )"
        R"({"name": "Kitchen", "state": "offline", "message": "Offline: The printer is not )"
        R"(responding.", "reasons": ["offline-report", "media-low-warning"], "jobs_waiting": 2, )"
        R"("main": true, "quick": true, "text": "raster"}]})");
    // The comparison is with the first header, so Content-Type has to stay at the front of the
    // list.
    EXPECT_EQ(response.headers.front(),
              (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST_F(StateViews, JobsAnswerTheNewestFirstWithTheirOutcome) {
    // The two selections differ so that the records show which one each endpoint used: quick print
    // goes to Kitchen and test print to Counter.
    write_config(R"({"printer_name": "Counter", "quick_printer_name": "Kitchen"})");
    EXPECT_EQ(handle(post("/quick-print", R"({"items": []})")).status, 200);
    // The failure is set after the quick print, so the record holds one accepted job and one
    // failed job.
    fake.printers.set_failure("lp: Destination \"Counter\" is not accepting jobs.");
    EXPECT_EQ(handle(post("/test-print")).status, 400);

    const Response response = handle(get("/jobs"));
    EXPECT_EQ(response.status, 200);
    // The list below is a reference into this value, so the value has to be kept in a variable for
    // as long as the list is read.
    const json::Value body = json::parse(response.body);
    const json::Array& list = body.find("jobs")->as_array();
    ASSERT_EQ(list.size(), 2u);
    // This is a copy, because the time changes from run to run: its form is checked first, then it
    // is replaced with a fixed word so that the whole record can be compared as text.
    json::Object newest = list[0].as_object();
    EXPECT_TRUE(quillbarrow::testing::is_utc_time(newest.find("time")->as_string()));
    newest.set("time", "TIME");
    // A job the printer refused has neither a size nor a system job, so both are null, while the
    // printer's message is kept word for word. It was printed second, has id 2 and comes first in
    // the list.
    EXPECT_EQ(json::write_compact(newest),
              R"({"id": 2, "time": "TIME", "source": "test", "printer": "Counter", )"
              R"("bytes": null, "system_job": null, "outcome": "failed", "failure": "printer", )"
              R"("message": "lp: Destination \"Counter\" is not accepting jobs.", )"
              R"("warning": null})");
    const std::string older = json::write_compact(list[1]);
    // The match stops just before the byte count, which depends on how the receipt is rendered.
    // The next check picks up after it.
    EXPECT_THAT(older, HasSubstr(R"("source": "quick", "printer": "Kitchen", "bytes": )"));
    EXPECT_THAT(older, HasSubstr(R"("system_job": "Kitchen-1", "outcome": "accepted", )"
                                 R"("failure": null, "message": null, "warning": null})"));
    // The status page says what failed.
    EXPECT_THAT(handle(get("/")).body, HasSubstr(">failed: the printer refused it</td>"));
    // The failure is logged; the receipt's bytes never are.
    EXPECT_THAT(standard_error.str(),
                HasSubstr(" print-failed job 2 (test) on \"Counter\", printer failure: lp: "));
}

TEST_F(StateViews, DiagnosticsShowTheFileTheServiceAndTheCloudHealthButNeverTheToken) {
    // The address ends in a slash, and the answer below is expected without it. The token is a
    // distinctive text, so finding it anywhere in the response would mean a leak.
    write_config(R"({"server_url": "https://pos.example.com/", "bridge_id": "b-1", )"
                 R"("token": "tok-secret-42"})");
    // The failure is reported straight to the health record, so the test needs no cloud worker and
    // no network.
    health.cycle_failed("HTTP Error 401: Unauthorized");
    const Response response = handle(get("/diagnostics"));
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.body, Not(HasSubstr("tok-secret-42")));
    const json::Value body = json::parse(response.body);
    EXPECT_EQ(body.find("version")->as_string(), "0.1.0");
    EXPECT_EQ(body.find("config_path")->as_string(), fake.config.path().string());
    EXPECT_EQ(body.find("config_state")->as_string(), "object");
    EXPECT_TRUE(body.find("config_kept_copy")->is_null());
    EXPECT_EQ(body.find("log_path")->as_string(), (fake.app_dir / "connector.log").string());
    // The file holds a server address, a bridge id and a token. Pairing is judged by the
    // configuration and not by whether the service answers, so this is true although the last
    // cycle failed.
    EXPECT_TRUE(body.find("paired")->as_bool());
    EXPECT_EQ(body.find("server_url")->as_string(), "https://pos.example.com");
    EXPECT_TRUE(body.find("last_success")->is_null());
    EXPECT_EQ(body.find("last_failure")->as_string(), "HTTP Error 401: Unauthorized");
    EXPECT_TRUE(body.find("last_failure_time")->is_string());
    // The JSON value keeps an integer as its digits, so the count is compared as text.
    EXPECT_EQ(body.find("failed_cycles")->as_integer().digits, "1");
}

TEST_F(StateViews, DiagnosticsNameAnUnreadableFileAndTheCopyKeptOfIt) {
    // The comma before the closing brace makes this invalid JSON. It is reported with the state
    // "not an object", and config_problem carries the reason.
    write_config("{\"printer_name\": \"Counter\",}");
    const json::Value before = json::parse(handle(get("/diagnostics")).body);
    EXPECT_EQ(before.find("config_state")->as_string(), "not an object");
    EXPECT_TRUE(before.find("config_problem")->is_string());
    EXPECT_FALSE(before.find("paired")->as_bool());
    EXPECT_TRUE(before.find("server_url")->is_null());

    // Selecting a printer has to write the file. The unreadable text is moved to a kept copy
    // instead of being lost, and the new file is a proper object again.
    EXPECT_EQ(handle(post("/select-printer", R"({"printer_name": "Counter"})")).status, 200);
    const json::Value after = json::parse(handle(get("/diagnostics")).body);
    EXPECT_EQ(after.find("config_state")->as_string(), "object");
    const std::string kept = after.find("config_kept_copy")->as_string();
    // Just the start of the copy's name is checked, since what follows it isn't fixed by this
    // test.
    EXPECT_THAT(kept, HasSubstr("config.json.unreadable-"));
    // The store's line about the copy goes through the log.
    EXPECT_THAT(quillbarrow::testing::read_file(*log.file()), HasSubstr(" config-kept "));
}

TEST_F(StateViews, StatusPageIsSelfContainedAndEscapesEveryOutsideText) {
    // Markup is planted in three places that reach the page by different routes: the printer's
    // name, its state message and the cloud failure below.
    write_config(R"({"printer_name": "<b>Bar & Grill</b>", "server_url": "https://x.example", )"
                 R"("bridge_id": "b", "token": "t"})");
    fake.printers.set_states({PrinterState{"<b>Bar & Grill</b>", PrinterCondition::error,
                                           "Paper out \"now\" <script>alert(1)</script>", 1}});
    health.cycle_failed("timed out <img src=x>");

    const Response response = handle(get("/"));
    EXPECT_EQ(response.status, 200);
    // Both returns must have the same type for the lambda's result to be deduced, so the fallback
    // is built as a std::string and not left as a literal.
    const auto header = [&](const std::string& name) {
        for (const auto& [key, value] : response.headers)
            if (key == name) return value;
        return std::string("(none)");
    };
    EXPECT_EQ(header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header("Content-Security-Policy"), STATUS_PAGE_POLICY);
    EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");
    // The length counts bytes, not characters, as body.size() does.
    EXPECT_EQ(header("Content-Length"), std::to_string(response.body.size()));
    // Without this header a script from another origin can't read the page.
    EXPECT_EQ(header("Access-Control-Allow-Origin"), "(none)");

    const std::string& html = response.body;
    EXPECT_THAT(html, HasSubstr(R"(<meta http-equiv="refresh" content="5">)"));
    EXPECT_THAT(html, HasSubstr("&lt;b&gt;Bar &amp; Grill&lt;/b&gt;"));
    EXPECT_THAT(html, HasSubstr("Paper out &quot;now&quot; &lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_THAT(html, HasSubstr("Paired, but the service is not answering: timed out &lt;img"));
    // The first three would come from the planted texts if one were left unescaped. The other two
    // would mean that the page loads something from elsewhere.
    for (const char* forbidden : {"<script", "<img", "<b>", "<link", "<iframe"}) {
        EXPECT_THAT(html, Not(HasSubstr(forbidden))) << forbidden;
    }
    // Its one link is to its own network printers' page.
    for (std::size_t link = html.find("<a "); link != std::string::npos;
         link = html.find("<a ", link + 1)) {
        // The expected tag is 28 characters long, so the comparison covers the complete opening
        // tag, and a longer address or an added attribute would fail. The search then goes on one
        // character further to find the next link.
        EXPECT_EQ(html.compare(link, 28, R"(<a href="/network-printers">)"), 0)
            << html.substr(link);
    }
}

// A queue that can't be read was once shown offline, although its printer printed.
TEST_F(StateViews, APrinterWhoseStateCantBeReadIsUnknownWithWhy) {
    fake.printers.set_states({PrinterState{"Counter", PrinterCondition::unknown,
                                           "EnumJobs failed without an error code", 0}});
    // The state must be "unknown" and not "offline", and the reason is passed on so that the user
    // can see why.
    EXPECT_THAT(handle(get("/printers")).body,
                HasSubstr(R"({"name": "Counter", "state": "unknown", "message": "EnumJobs )"
                          R"(failed without an error code")"));
    // The state's name also forms the cell's class, so the page's styling follows the state as the
    // text does.
    EXPECT_THAT(handle(get("/")).body,
                HasSubstr(R"(<td class="state-unknown">unknown</td><td>EnumJobs failed without )"
                          R"(an error code</td>)"));
}

TEST_F(StateViews, StatusPageAdmitsItsOwnOriginButNoForeignOne) {
    // A browser may send the page's own origin with a request for it, and refusing that would lock
    // users out of the status page.
    EXPECT_EQ(handle(get("/", {{"Origin", "http://127.0.0.1:8765"}})).status, 200);
    EXPECT_EQ(handle(get("/", {{"Origin", "https://evil.example"}})).status, 403);
    // The connector's own origin is not the page's: the JSON endpoints stay closed to it.
    for (const char* target : {"/printers", "/jobs", "/diagnostics", "/status"}) {
        // The first request uses the same origin that the page has just accepted, so the exception
        // belongs to the page's path and isn't a general rule.
        EXPECT_EQ(handle(get(target, {{"Origin", "http://127.0.0.1:8765"}})).status, 403) << target;
        EXPECT_EQ(handle(get(target, {{"Origin", "https://evil.example"}})).status, 403) << target;
    }
}

}  // namespace
}  // namespace quillbarrow::local_api
