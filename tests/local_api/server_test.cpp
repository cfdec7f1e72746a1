// The local server over real loopback sockets: the bytes on the wire, routing, the origin
// check, the limits of the HTTP layer and concurrency.

#include "local_api/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "build_config.hpp"
#include "config/system_name.hpp"
#include "local_api/http.hpp"
#include "local_api/wire.hpp"
#include "support/fake_services.hpp"
#include "support/http_test_client.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::local_api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace t = quillbarrow::testing;

// A full match of an ECMAScript regular expression; GoogleTest's own regular expressions are
// only a small subset on Windows.
MATCHER_P(MatchesPattern, pattern, "matches " + std::string(pattern)) {
    return std::regex_match(arg, std::regex(pattern));
}

const std::string HEALTH_BODY =
    R"({"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"})";
const std::string NOT_FOUND_BODY = R"({"success": false, "message": "Not found"})";

// Blocks the requests that reach it until released, counting how many are waiting.
class Gate {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

class ServerTest : public ::testing::Test {
protected:
    // Every endpoint of the local API plus a few that only tests need.
    Router test_router() {
        Router router = default_router();
        router.add("POST", "/echo", [](const Request& request, Services&) {
            try {
                return json_response(
                    200, json::Object{{"success", true}, {"body", read_json_body(request)}});
            } catch (const std::exception& failure) {
                return error_response(400, failure.what());
            }
        });
        router.add("GET", "/count", [this](const Request&, Services&) {
            ++count_calls;
            return json_response(200, json::Object{{"success", true}});
        });
        router.add("GET", "/wait", [this](const Request&, Services&) {
            gate.enter();
            return json_response(200, json::Object{{"success", true}});
        });
        router.add("GET", "/throw", [](const Request&, Services&) -> Response {
            throw std::runtime_error("endpoint exploded");
        });
        return router;
    }

    unsigned short port() const { return server.port(); }

    std::atomic<int> count_calls{0};
    Gate gate;
    t::FakeServices fakes;
    t::TestServer server{fakes.services, test_router()};
};

const std::vector<std::string> JSON_HEADER_NAMES = {"Server",
                                                    "Date",
                                                    "Content-Type",
                                                    "Access-Control-Allow-Origin",
                                                    "Access-Control-Allow-Methods",
                                                    "Access-Control-Allow-Headers",
                                                    "Access-Control-Allow-Private-Network",
                                                    "Content-Length"};

TEST_F(ServerTest, HealthAnswersExactly) {
    const auto reply = t::get(port(), "/health");

    EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.header_names(), JSON_HEADER_NAMES);
    EXPECT_EQ(reply.header("Server"), "QuillbarrowConnector/0.1.0");
    EXPECT_THAT(*reply.header("Date"),
                MatchesPattern("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                               "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
    const auto head_end = reply.raw.find("Content-Type:");
    EXPECT_EQ(reply.raw.substr(head_end),
              "Content-Type: application/json\r\n"
              "Access-Control-Allow-Origin: " +
                  std::string(build::ALLOWED_ORIGIN) +
                  "\r\n"
                  "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                  "Access-Control-Allow-Headers: Content-Type, X-Quillbarrow-Origin\r\n"
                  "Access-Control-Allow-Private-Network: true\r\n"
                  "Content-Length: 81\r\n"
                  "\r\n" +
                  HEALTH_BODY);
}

struct RouteCase {
    std::string method;
    std::string target;
    int status;
    std::string body;
};

TEST_F(ServerTest, RoutesByExactTargetPerMethod) {
    const std::vector<RouteCase> cases = {
        {"GET", "/health", 200, HEALTH_BODY},
        {"GET", "//health", 200, HEALTH_BODY},
        {"GET", "///health", 200, HEALTH_BODY},
        {"GET", "/health?x=1", 404, NOT_FOUND_BODY},
        {"GET", "/Health", 404, NOT_FOUND_BODY},
        {"GET", "/health/", 404, NOT_FOUND_BODY},
        {"GET", "/index.html", 404, NOT_FOUND_BODY},
        {"GET", "http://127.0.0.1/health", 404, NOT_FOUND_BODY},
        {"POST", "/health", 404, NOT_FOUND_BODY},
        {"GET", "/echo", 404, NOT_FOUND_BODY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto reply = t::request(port(), c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(reply.header_names(), JSON_HEADER_NAMES);
    }
    EXPECT_EQ(NOT_FOUND_BODY.size(), 42u);
}

TEST_F(ServerTest, PreflightAnswersAnyPathAndOrigin) {
    for (const std::string origin : {"https://evil.example", build::ALLOWED_ORIGIN}) {
        SCOPED_TRACE(origin);
        const auto reply = t::request(port(), "OPTIONS", "/anything",
                                      {{"Origin", origin},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Private-Network", "true"}});
        EXPECT_EQ(reply.status_line, "HTTP/1.0 204 No Content");
        EXPECT_THAT(reply.header_names(),
                    ElementsAre("Server", "Date", "Access-Control-Allow-Origin",
                                "Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                                "Access-Control-Allow-Private-Network", "Access-Control-Max-Age"));
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);
        EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"),
                  "Content-Type, X-Quillbarrow-Origin");
        EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true");
        EXPECT_EQ(reply.header("Access-Control-Max-Age"), "600");
        EXPECT_EQ(reply.body, "");
    }
}

TEST_F(ServerTest, OtherMethodsGet501WithoutCrossOriginHeaders) {
    for (const std::string method : {"PUT", "HEAD", "DELETE", "PATCH", "get"}) {
        SCOPED_TRACE(method);
        const auto reply = t::request(port(), method, method == "PUT" ? "/status" : "/health");
        EXPECT_EQ(reply.status_line, "HTTP/1.0 501 Not Implemented");
        EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
    }
}

TEST_F(ServerTest, ForeignOriginIsRefusedBeforeRouting) {
    for (const std::string target : {"/count", "/health", "/nowhere"}) {
        const std::string allowed = build::ALLOWED_ORIGIN;
        for (const std::string& origin : std::vector<std::string>{
                 "https://evil.example", "null", allowed + "/", allowed + ":443", ""}) {
            SCOPED_TRACE(target + " from '" + origin + "'");
            const auto reply = t::get(port(), target, {{"origin", origin}});
            EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Forbidden");
            EXPECT_EQ(reply.body, R"({"success": false, "message": "Origin not allowed"})");
            EXPECT_EQ(reply.header_names(), JSON_HEADER_NAMES);
        }
    }
    const auto refused_post = t::post(port(), "/echo", "{}", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(refused_post.status, 403);
    EXPECT_EQ(count_calls, 0);

    EXPECT_EQ(t::get(port(), "/count", {{"Origin", build::ALLOWED_ORIGIN}}).status, 200);
    EXPECT_EQ(t::get(port(), "/count").status, 200);
    EXPECT_EQ(count_calls, 2);
}

TEST_F(ServerTest, BadRequestsAreAnsweredByTheHttpLayer) {
    struct Case {
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /health\r\n\r\n", 400},
        {"GET  /health HTTP/1.1\r\n\r\n", 400},
        {"GET /health HTTP/1.1 extra\r\n\r\n", 400},
        {"GET /health FTP/1.0\r\n\r\n", 400},
        {"GET /health HTTP/1\r\n\r\n", 400},
        {"G(T /health HTTP/1.1\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400},
        {"GET /health HTTP/2.0\r\n\r\n", 505},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto reply = t::send_bytes(port(), c.bytes);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
    }
}

TEST_F(ServerTest, AcceptsHttp10BareLineFeedsAndLeadingBlankLines) {
    for (const std::string bytes : {"GET /health HTTP/1.0\r\n\r\n", "GET /health HTTP/1.1\n\n",
                                    "\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(t::send_bytes(port(), bytes).body, HEALTH_BODY);
    }
}

TEST_F(ServerTest, OversizedHeadsGet431) {
    const std::string long_value(70 * 1024, 'a');
    EXPECT_EQ(t::get(port(), "/health", {{"X-Long", long_value}}).status, 431);
    EXPECT_EQ(t::get(port(), "/" + long_value).status, 431);

    t::HeaderList many_headers;
    for (int i = 0; i < 99; ++i) many_headers.emplace_back("X-" + std::to_string(i), "1");
    EXPECT_EQ(t::get(port(), "/health", many_headers).status, 200);  // 100 with Host
    many_headers.emplace_back("X-Last", "1");
    EXPECT_EQ(t::get(port(), "/health", many_headers).status, 431);
}

TEST_F(ServerTest, RefusalReachesAClientStillSendingItsHead) {
    // The server stops reading at the limit and answers while the client is still sending.
    const std::string head = "GET /health HTTP/1.1\r\nX-Long: " + std::string(600 * 1024, 'a');
    t::TestConnection connection(port());
    std::thread sender([&] {
        try {
            connection.send(head);
        } catch (const std::exception&) {
            // The server may close before everything is sent.
        }
    });
    const std::string answer = connection.read_to_end();
    sender.join();
    EXPECT_EQ(t::parse_reply(answer).status, 431);
}

TEST_F(ServerTest, ContentLengthForms) {
    struct Case {
        std::string length;
        int status;
        std::string body;
    };
    const std::string invalid = R"({"success": false, "message": "Invalid Content-Length header"})";
    const std::vector<Case> cases = {
        {"5", 200, R"({"success": true, "body": "abc"})"},
        {"+5", 200, R"({"success": true, "body": "abc"})"},
        {" 5 ", 200, R"({"success": true, "body": "abc"})"},
        {"\t+5", 200, R"({"success": true, "body": "abc"})"},
        {"3", 200, R"({"success": true, "body": 123})"},  // the rest is never read
        {"abc", 400, invalid},
        {"-1", 400, invalid},
        {"5.0", 400, invalid},
        {"0x5", 400, invalid},
        {"", 400, invalid},
        {"+", 400, invalid},
        {"1 2", 400, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Content-Length: '" + c.length + "'");
        const auto reply = t::send_bytes(
            port(), "POST /echo HTTP/1.1\r\nContent-Length:" + c.length + "\r\n\r\n" +
                        (c.length == "3" ? std::string("12345") : std::string("\"abc\"")));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(ServerTest, BodyFailuresReachTheEndpoint) {
    const auto missing_length = t::send_bytes(port(), "POST /echo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(missing_length.status, 400);
    EXPECT_THAT(missing_length.body, HasSubstr("Request body is not valid JSON"));

    const auto not_utf8 = t::post(port(), "/echo", "\"\xff\"");
    EXPECT_EQ(not_utf8.body, R"({"success": false, "message": "Request body is not valid UTF-8"})");

    const auto not_json = t::post(port(), "/echo", "{oops");
    EXPECT_EQ(not_json.status, 400);
    EXPECT_THAT(not_json.body, HasSubstr("Request body is not valid JSON"));
}

TEST_F(ServerTest, ReadsBodiesInPiecesAndBeyondOneBuffer) {
    const std::string text(200 * 1024, 'x');
    const std::string body = "\"" + text + "\"";
    t::TestConnection connection(port());
    connection.send("POST /echo HTTP/1.1\r\nContent-Len");
    std::this_thread::sleep_for(50ms);
    connection.send("gth: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
    std::this_thread::sleep_for(50ms);
    connection.send(body.substr(10));
    const auto reply = t::parse_reply(connection.read_to_end());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"success": true, "body": )" + body + "}");
}

TEST_F(ServerTest, RefusesBodiesOver64MiBWithoutReadingThem) {
    const auto reply = t::send_bytes(port(), "POST /echo HTTP/1.1\r\nContent-Length: " +
                                                 std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n{}");
    EXPECT_EQ(reply.status_line, "HTTP/1.0 413 Payload Too Large");

    const auto huge = t::send_bytes(
        port(), "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n");
    EXPECT_EQ(huge.status, 413);
}

TEST_F(ServerTest, SlowRequestsDontBlockOthers) {
    auto first = std::async(std::launch::async, [&] { return t::get(port(), "/wait"); });
    auto second = std::async(std::launch::async, [&] { return t::get(port(), "/wait"); });
    gate.wait_for_waiting(2);

    EXPECT_EQ(t::get(port(), "/health").body, HEALTH_BODY);

    gate.open();
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(second.get().status, 200);
}

TEST_F(ServerTest, FailedHandlerIsReportedOnceAndServingGoesOn) {
    ::testing::internal::CaptureStderr();
    t::TestConnection connection(port());
    connection.send(t::format_request(port(), "GET", "/throw"));
    EXPECT_EQ(connection.read_to_end(), "");
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(report,
                MatchesPattern("request from 127\\.0\\.0\\.1:[0-9]+ failed: endpoint exploded\n"));
    EXPECT_EQ(t::get(port(), "/health").status, 200);
}

TEST_F(ServerTest, ClientsThatLeaveEarlyLeaveNoTrace) {
    ::testing::internal::CaptureStderr();
    { t::TestConnection silent(port()); }
    {
        t::TestConnection partial(port());
        partial.send("GET /heal");
    }
    {
        t::TestConnection short_body(port());
        short_body.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}");
        short_body.shutdown_send();
        EXPECT_EQ(short_body.read_to_end(), "");
    }
    EXPECT_EQ(t::get(port(), "/health").status, 200);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(LocalServer, ClosesSilentConnectionsAfterTheIdleTimeout) {
    t::FakeServices fakes;
    const Router router = default_router();
    LocalServer server("127.0.0.1", 0, LocalHandler(router, fakes.services), 200ms);
    std::thread accept_thread([&] { server.run(); });

    {
        t::TestConnection silent(server.port());
        t::TestConnection stalled(server.port());
        stalled.send("GET /health HTTP/1.1\r\n");
        EXPECT_TRUE(silent.closed_by_server_within(10s));
        EXPECT_TRUE(stalled.closed_by_server_within(10s));
    }
    EXPECT_EQ(t::get(server.port(), "/health").status, 200);

    server.stop();
    accept_thread.join();
}

TEST(LocalServer, BindFailureThrowsTheSystemError) {
    t::FakeServices fakes;
    const Router router = default_router();
    LocalServer first("127.0.0.1", 0, LocalHandler(router, fakes.services));
    const auto port = std::to_string(first.port());
    try {
        LocalServer second("127.0.0.1", first.port(), LocalHandler(router, fakes.services));
        FAIL() << "a second listener bound the same port";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::address_in_use);
        // The system's own text: strerror's elsewhere, the system's message table's on Windows.
        const std::string reason = config::system_name() == "Windows" ? failure.code().message()
                                                                      : "Address already in use";
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot listen on 127.0.0.1:" + port + ": " + reason);
    }
}

TEST(HttpDate, IsAnImfFixdateInGmt) {
    using namespace std::chrono;
    EXPECT_EQ(http_date(system_clock::time_point(seconds(784111777))),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(sys_days(2024y / February / 29) + 23h + 59min + 59s + 999ms),
              "Thu, 29 Feb 2024 23:59:59 GMT");
    EXPECT_EQ(http_date(system_clock::time_point()), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace quillbarrow::local_api
