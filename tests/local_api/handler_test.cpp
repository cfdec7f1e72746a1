// LocalHandler and the response helpers as pure functions, without sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "build_config.hpp"
#include "local_api/http.hpp"
#include "support/fake_services.hpp"
#include "support/local_requests.hpp"

namespace quillbarrow::local_api {
namespace {

using quillbarrow::testing::make_request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

TEST(JsonResponse, WritesTheCrossOriginHeadersAndTheByteLength) {
    const Response response = json_response(
        201, json::Object{{"success", true}, {"name", "Caf\xc3\xa9"}, {"none", nullptr}});

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"success": true, "name": "Caf\u00e9", "none": null})");
    EXPECT_THAT(
        response.headers,
        ElementsAre(Pair("Content-Type", "application/json"),
                    Pair("Access-Control-Allow-Origin", build::ALLOWED_ORIGIN),
                    Pair("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
                    Pair("Access-Control-Allow-Headers", "Content-Type, X-Quillbarrow-Origin"),
                    Pair("Access-Control-Allow-Private-Network", "true"),
                    Pair("Content-Length", std::to_string(response.body.size()))));
}

TEST(JsonResponse, ErrorResponseCarriesTheMessage) {
    const Response response = error_response(400, "No printer selected");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"success": false, "message": "No printer selected"})");
}

TEST(ReadJsonBody, ParsesValidUtf8Json) {
    Request request = make_request("POST", "/x");
    request.body = R"({"name": "Caf\u00e9", "n": [1, 2.5]})";
    const json::Value body = read_json_body(request);
    EXPECT_EQ(body.find("name")->as_string(), "Caf\xc3\xa9");
}

TEST(ReadJsonBody, FailuresCarryAClearMessage) {
    Request bad_length = make_request("POST", "/x");
    bad_length.body_error = "Invalid Content-Length header";
    EXPECT_THAT([&] { read_json_body(bad_length); },
                ThrowsMessage<std::runtime_error>("Invalid Content-Length header"));

    struct Case {
        std::string body;
        std::string message_start;
    };
    const std::string not_utf8 = "Request body is not valid UTF-8";
    const std::string not_json = "Request body is not valid JSON";
    const std::vector<Case> cases = {
        {"\"\xc3\"", not_utf8},          // truncated sequence
        {"\"\xed\xa0\x80\"", not_utf8},  // surrogate
        {"\xef\xbb\xbf{}", not_json},    // a byte-order mark is UTF-8 but not JSON
        {"", not_json},
        {"{", not_json},
        {"{} {}", not_json},
        {"nul", not_json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Request request = make_request("POST", "/x");
        request.body = c.body;
        EXPECT_THAT([&] { read_json_body(request); },
                    ThrowsMessage<std::runtime_error>(StartsWith(c.message_start)));
    }
}

TEST(Request, HeaderLookupIgnoresCaseAndTakesTheFirst) {
    const Request request =
        make_request("GET", "/", "", {{"content-LENGTH", "1"}, {"Content-Length", "2"}});
    EXPECT_EQ(request.header("Content-Length"), "1");
    EXPECT_FALSE(request.header("Content-Type"));
}

// Printers and a cloud client that fail the test when the health endpoint touches them.
class UntouchablePrinters : public printing::PrinterAccess {
public:
    std::vector<std::string> discover_printers() override {
        ADD_FAILURE() << "printers listed";
        return {};
    }
    std::vector<printing::PrinterState> printer_states() override {
        ADD_FAILURE() << "printers listed";
        return {};
    }
    printing::Submission print_raw(std::string_view, const std::optional<std::string>&) override {
        ADD_FAILURE() << "printed";
        return {};
    }
    std::vector<printing::JobProgress> job_progress(
        const std::vector<printing::SystemJob>& jobs) override {
        ADD_FAILURE() << "jobs followed";
        return std::vector<printing::JobProgress>(jobs.size());
    }
};

TEST(LocalHandler, LetsEndpointFailuresEscapeToTheServer) {
    quillbarrow::testing::FakeServices fakes;
    Router router;
    router.add({"GET", "/boom",
                [](const Request&, Services&) -> Response { throw std::runtime_error("boom"); }});
    EXPECT_THAT([&] { LocalHandler(router, fakes.services).handle(make_request("GET", "/boom")); },
                ThrowsMessage<std::runtime_error>("boom"));
}

TEST(LocalHandler, AnswersEveryEndpointFailureWithTheRoutesStatus) {
    quillbarrow::testing::FakeServices fakes;
    const std::vector<std::function<void()>> failures = {
        [] { throw Error(ErrorKind::bad_request, "bad body"); },
        [] { throw Error(ErrorKind::storage, "disk full"); },
        [] { throw std::runtime_error("no kind"); },
    };
    for (const auto& fail : failures) {
        Router router;
        router.add({"POST", "/x",
                    [&](const Request&, Services&) -> Response {
                        fail();
                        return error_response(200, "not reached");
                    },
                    Blocking::may_block, Callers::page, 503});
        const Response response =
            LocalHandler(router, fakes.services).handle(make_request("POST", "/x"));
        try {
            fail();
        } catch (const std::exception& failure) {
            SCOPED_TRACE(failure.what());
            EXPECT_EQ(response.status, 503);
            EXPECT_EQ(response.body, error_response(503, failure.what()).body);
            EXPECT_EQ(response.headers, error_response(503, failure.what()).headers);
        }
    }
}

// Each endpoint's answer to each failure it meets: the status the page gets and the
// start of the message it shows.
TEST(EndpointFailures, EveryFailureGetsTheEndpointsStatusAndKeepsItsMessage) {
    using quillbarrow::testing::FakeServices;
    using Arrange = std::function<void(FakeServices&)>;
    const Arrange nothing = [](FakeServices&) {};
    // A directory where the temporary twin must be created: every save fails.
    const Arrange unwritable = [](FakeServices& fakes) {
        std::filesystem::create_directories(fakes.config.temp_path() / "inside");
    };
    const Arrange quick_printer = [](FakeServices& fakes) {
        config::save_config(fakes.config, {{"quick_printer_name", "Counter"}});
    };
    const Arrange printers_fail = [](FakeServices& fakes) {
        config::save_config(fakes.config,
                            {{"printer_name", "Counter"}, {"quick_printer_name", "Counter"}});
        fakes.printers.set_failure("lp failed");
    };
    const Arrange unreachable = [](FakeServices& fakes) {
        fakes.http.queue_failure("Could not connect to the service");
    };
    const Arrange refused = [](FakeServices& fakes) {
        fakes.http.queue_response({200, "OK", R"({"success": false})"});
    };
    const Arrange paired_unwritable = [&](FakeServices& fakes) {
        fakes.http.queue_response(
            {200, "OK", R"({"success": true, "bridge_id": "b", "token": "t"})"});
        unwritable(fakes);
    };
    const std::string ticket = R"({"ticket": "T-1", "server_url": "https://pos.example"})";
    const std::string cannot_write = "Cannot write configuration file ";

    struct Case {
        std::string target;
        std::string body;
        Arrange arrange;
        int status;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"/select-printer", "[]", nothing, 400, "Request body must be a JSON object"},
        {"/select-printer", R"({"printer_name": "Nowhere"})", nothing, 400, "Printer not found"},
        {"/select-printer", R"({"printer_name": "Counter"})", unwritable, 400, cannot_write},
        {"/quick-select-printer", "{", nothing, 400, "Request body is not valid JSON"},
        {"/quick-select-printer", R"({"printer_name": "Counter"})", unwritable, 400, cannot_write},
        {"/deselect-printer", "", unwritable, 500, cannot_write},
        {"/quick-deselect-printer", "", unwritable, 500, cannot_write},
        {"/quick-print", "{", nothing, 400, "Request body is not valid JSON"},
        {"/quick-print", "{}", nothing, 400,
         "No Quick Billing printer selected. Select a printer first."},
        {"/quick-print", "[]", quick_printer, 400, "Request body must be a JSON object"},
        {"/quick-print", R"({"items": "tea"})", quick_printer, 400,
         "Receipt items must be a list of item objects"},
        {"/quick-print", "{}", printers_fail, 400, "lp failed"},
        {"/test-print", "", nothing, 400,
         "No Quillbarrow printer selected. Select a printer first."},
        {"/test-print", "", printers_fail, 400, "lp failed"},
        {"/connect", "{}", nothing, 400, "ticket and server_url are required"},
        {"/connect", ticket, unreachable, 400, "Could not connect to the service"},
        {"/connect", ticket, refused, 400, "Could not exchange connection ticket."},
        {"/connect", ticket, paired_unwritable, 400, cannot_write},
    };
    const Router router = default_router();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        FakeServices fakes;
        fakes.printers.set_printers({"Counter"});
        c.arrange(fakes);
        Request request = make_request("POST", c.target);
        request.body = c.body;

        const Response response = LocalHandler(router, fakes.services).handle(request);

        EXPECT_EQ(response.status, c.status);
        const json::Value body = json::parse(response.body);
        EXPECT_EQ(*body.find("success"), json::Value(false));
        EXPECT_THAT(body.find("message")->as_string(), StartsWith(c.message_start));
        EXPECT_TRUE(fakes.printers.raw_jobs().empty());
    }
}

TEST(Router, MatchesMethodAndTargetExactlyAndFirstAddedWins) {
    Router router;
    router.add({"GET", "/a", [](const Request&, Services&) { return error_response(200, "get"); }});
    router.add(
        {"POST", "/a", [](const Request&, Services&) { return error_response(200, "post"); }});
    router.add(
        {"GET", "/a", [](const Request&, Services&) { return error_response(200, "late"); }});

    quillbarrow::testing::FakeServices fakes;
    const Request request = make_request("GET", "/a");
    ASSERT_NE(router.find("GET", "/a"), nullptr);
    EXPECT_THAT(router.find("GET", "/a")->endpoint(request, fakes.services).body,
                HasSubstr("\"get\""));
    EXPECT_THAT(router.find("POST", "/a")->endpoint(request, fakes.services).body,
                HasSubstr("\"post\""));
    EXPECT_EQ(router.find("GET", "/a/"), nullptr);
    EXPECT_EQ(router.find("get", "/a"), nullptr);
    EXPECT_EQ(router.find("PUT", "/a"), nullptr);
}

// What the routing table says of each route holds for its endpoint. A route that runs on the
// event loop answers from memory alone: it touches neither the configuration nor the printers
// nor the cloud. Every route is refused to a foreign page, and the connector's own pages reach
// exactly the routes that admit them.
TEST(DefaultRouter, EachRouteKeepsWhatTheTableSaysOfIt) {
    const Router router = default_router();
    ASSERT_FALSE(router.routes().empty());
    quillbarrow::testing::TempDir dir;
    const config::ConfigFile config(dir / "missing" / "app");
    UntouchablePrinters printers;
    quillbarrow::testing::FakeHttpClient http;
    Services services{config, printers, http, "Linux"};
    const LocalHandler handler(router, services);
    for (const Route& route : router.routes()) {
        SCOPED_TRACE(route.method + " " + route.path);
        EXPECT_TRUE(route.method == "GET" || route.method == "POST");
        EXPECT_EQ(router.find(route.method, route.path), &route) << "listed twice";
        if (route.failure_status) {
            EXPECT_GE(*route.failure_status, 400);
            EXPECT_LT(*route.failure_status, 600);
        }

        const Request foreign =
            make_request(route.method, route.path, "", {{"Origin", "https://evil.example"}});
        EXPECT_EQ(handler.route(foreign).answer->status, 403);
        const Request own =
            make_request(route.method, route.path, "", {{"Origin", "http://127.0.0.1:8765"}});
        const LocalHandler::Routing routing = handler.route(own);
        if (route.callers == Callers::page_and_own) {
            EXPECT_EQ(routing.route, &route);
        } else {
            ASSERT_TRUE(routing.answer);
            EXPECT_EQ(routing.answer->status, 403);
        }

        if (route.blocking == Blocking::never) {
            const Response response = handler.run(route, make_request(route.method, route.path));
            EXPECT_EQ(response.status, 200);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(http.requests().empty());
}

class HostCheck : public ::testing::Test {
protected:
    HostCheck() {
        router.add({"GET", "/count", [this](const Request&, Services&) {
                        ++calls;
                        return json_response(200, json::Object{{"success", true}});
                    }});
    }

    Response get(std::vector<std::pair<std::string, std::string>> headers,
                 unsigned short local_port = 0, std::string method = "GET") {
        Request request = make_request(std::move(method), "/count", "", std::move(headers));
        request.local_port = local_port;
        return LocalHandler(router, fakes.services).handle(request);
    }

    quillbarrow::testing::FakeServices fakes;
    Router router;
    int calls = 0;
};

TEST_F(HostCheck, AdmitsOnlyTheLoopbackNames) {
    struct Case {
        std::string host;
        unsigned short local_port;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", 0, true},
        {"127.0.0.1:8765", 0, true},
        {"localhost", 0, true},
        {"LocalHost:8765", 0, true},
        {"[::1]", 0, true},
        {"[::1]:8765", 0, true},
        {"127.0.0.1:40123", 40123, true},  // the listener's own port
        {"rebind.test", 0, false},
        {"rebind.test:8765", 0, false},
        {"127.0.0.1.rebind.test:8765", 0, false},
        {"localhost.", 0, false},
        {"127.0.0.2:8765", 0, false},
        {"0x7f000001", 0, false},
        {"::1", 0, false},
        {"[::1]:", 0, false},
        {"127.0.0.1:", 0, false},
        {"127.0.0.1:8766", 0, false},
        {"127.0.0.1:40123", 0, false},
        {"localhost:0", 0, false},
        {"127.0.0.1:+8765", 0, false},
        {"127.0.0.1:8765x", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Host: '" + c.host + "'");
        const Response response = get({{"Host", c.host}}, c.local_port);
        if (c.admitted) {
            EXPECT_EQ(response.status, 200);
        } else {
            EXPECT_EQ(response.status, 421);
            EXPECT_EQ(response.body,
                      R"({"success": false, "message": "Misdirected request: unknown Host"})");
            EXPECT_EQ(response.headers,
                      error_response(421, "Misdirected request: unknown Host").headers);
        }
    }
    EXPECT_EQ(calls, 7);
}

TEST_F(HostCheck, ComesAfterThePreflightAndBeforeTheOriginCheck) {
    EXPECT_EQ(get({}).status, 200);  // HTTP/1.0 clients may send no Host
    EXPECT_EQ(get({{"Host", "rebind.test"}}, 0, "OPTIONS").status, 204);
    EXPECT_EQ(get({{"Host", "rebind.test"}, {"Origin", "https://evil.example"}}).status, 421);
    EXPECT_EQ(get({{"Host", "localhost"}, {"Origin", "https://evil.example"}}).status, 403);
    EXPECT_EQ(calls, 1);
}

TEST(LocalHandler, RoutesFromTheHeadAndLeavesTheEndpointToRun) {
    quillbarrow::testing::FakeServices fakes;
    Router router;
    int calls = 0;
    router.add({"POST", "/x", [&](const Request& request, Services&) {
                    ++calls;
                    return error_response(200, request.body);
                }});
    const LocalHandler handler(router, fakes.services);

    Request head = make_request("POST", "/x", "", {{"Content-Length", "5"}});
    const LocalHandler::Routing admitted = handler.route(head);
    EXPECT_FALSE(admitted.answer);
    ASSERT_EQ(admitted.route, router.find("POST", "/x"));
    EXPECT_EQ(calls, 0);
    head.body = "hello";
    EXPECT_THAT(handler.run(*admitted.route, head).body, HasSubstr("hello"));
    EXPECT_EQ(calls, 1);

    for (const auto& refused :
         {make_request("POST", "/x", "", {{"Origin", "https://evil.example"}}),
          make_request("POST", "/y"), make_request("PUT", "/x")}) {
        const LocalHandler::Routing routing = handler.route(refused);
        EXPECT_TRUE(routing.answer);
        EXPECT_EQ(routing.route, nullptr);
    }
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillbarrow::local_api
