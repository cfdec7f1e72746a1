// The local server over real loopback sockets: the bytes on the wire, routing, the origin
// check, the limits of the HTTP layer and concurrency.

#include "local_api/server.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "local_api/http.hpp"
#include "local_api/listen_failure.hpp"
#include "local_api/wire.hpp"
#include "platform/system_name.hpp"
#include "support/eventually.hpp"
#include "support/fake_services.hpp"
#include "support/http_test_client.hpp"
#include "support/processes.hpp"
#include "support/stderr_file.hpp"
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
    // False when fewer than `count` came within the bound: a test that asserts on it fails
    // instead of waiting for ever.
    [[nodiscard]] bool wait_for_waiting(int count, std::chrono::seconds bound = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return waiting_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // A GET of `path` whose handler waits at this gate, then answers 200.
    Route route(std::string path) {
        return {"GET", std::move(path), [this](const Request&, Services&) {
                    enter();
                    return json_response(200, json::Object{{"success", true}});
                }};
    }

    // Opens the gate when it goes: declared after the server, it lets a test that failed
    // half-way stop the server instead of leaving a handler at the gate for ever.
    struct OpenOnExit {
        Gate& gate;
        ~OpenOnExit() { gate.open(); }
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Runs `action` when it goes.
template <typename Action>
struct OnExit {
    Action action;
    ~OnExit() { action(); }
};
template <typename Action>
OnExit(Action) -> OnExit<Action>;

class ServerTest : public ::testing::Test {
protected:
    // Every endpoint of the local API plus a few that only tests need.
    Router test_router() {
        Router router = default_router();
        router.add({"POST", "/echo", [](const Request& request, Services&) {
                        try {
                            return json_response(
                                200,
                                json::Object{{"success", true}, {"body", read_json_body(request)}});
                        } catch (const std::exception& failure) {
                            return error_response(400, failure.what());
                        }
                    }});
        router.add({"GET", "/count", [this](const Request&, Services&) {
                        ++count_calls;
                        return json_response(200, json::Object{{"success", true}});
                    }});
        router.add(gate.route("/wait"));
        router.add({"GET", "/throw", [](const Request&, Services&) -> Response {
                        throw std::runtime_error("endpoint exploded");
                    }});
        // Runs on the event loop and throws what isn't an exception.
        router.add({"GET", "/throw-on-loop", [](const Request&, Services&) -> Response { throw 7; },
                    Blocking::never});
        return router;
    }

    unsigned short port() const { return server.port(); }

    // Starts a GET of /wait on a thread of its own.
    void start_slow_request() {
        slow_requests.push_back(
            std::async(std::launch::async, [this] { return t::get(port(), "/wait"); }));
    }

    std::atomic<int> count_calls{0};
    Gate gate;
    t::FakeServices fakes;
    t::TestServer server{fakes.services, test_router()};
    // Gone in the reverse order: after a failure half-way the gate opens, the slow requests
    // get their answers, then the server stops; none of them waits at the gate for ever.
    std::vector<std::future<t::HttpReply>> slow_requests;
    const Gate::OpenOnExit open_gate_on_exit{gate};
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
                                    "\r\nGET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"}) {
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

TEST_F(ServerTest, RefusesBodiesOver1MiBWithoutReadingThem) {
    std::string largest(MAX_BODY_BYTES, 'x');  // a JSON string of exactly the largest size
    largest.front() = largest.back() = '"';
    const auto accepted = t::post(port(), "/echo", largest);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body.size(), largest.size() + 27);

    const auto reply = t::send_bytes(port(), "POST /echo HTTP/1.1\r\nContent-Length: " +
                                                 std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n{}");
    EXPECT_EQ(reply.status_line, "HTTP/1.0 413 Payload Too Large");
    EXPECT_EQ(reply.body, R"({"success": false, "message": "Request body too large"})");
    // The page can read why its request was refused.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);

    const auto huge = t::send_bytes(
        port(), "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n");
    EXPECT_EQ(huge.status, 413);
}

TEST_F(ServerTest, AnswersFromTheHeadWithoutWaitingForTheBody) {
    // Each head announces a body that never comes: only an answer made from the head alone
    // can arrive, and the endpoint never runs.
    struct Case {
        std::string head;
        int status;
    };
    const std::vector<Case> cases = {
        {"POST /count HTTP/1.1\r\nOrigin: https://evil.example\r\n", 403},
        {"POST /count HTTP/1.1\r\nHost: rebind.test:8765\r\n", 421},
        {"POST /nowhere HTTP/1.1\r\n", 404},
        {"PUT /count HTTP/1.1\r\n", 501},
        {"OPTIONS /count HTTP/1.1\r\n", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        t::TestConnection connection(port());
        connection.send(c.head + "Content-Length: 1000000\r\n\r\n{\"partial\": ");
        const auto reply = t::parse_reply(connection.read_to_end());
        EXPECT_EQ(reply.status, c.status);
    }
    EXPECT_EQ(count_calls, 0);
}

TEST_F(ServerTest, AmbiguousFramingIsRefused) {
    struct Case {
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"Content-Length: 2\r\nContent-Length: 2\r\n", 200},
        {"Content-Length: 2\r\ncontent-length: +2\r\n", 200},
        {"Content-Length: 2\r\nContent-Length: 3\r\n", 400},
        {"Content-Length: 2\r\nContent-Length: x\r\n", 400},
        {"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const auto reply = t::send_bytes(port(), "POST /echo HTTP/1.1\r\n" + c.headers + "\r\n{}");
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 400) {
            EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
        }
    }
}

TEST_F(ServerTest, SlowRequestsDontBlockOthers) {
    start_slow_request();
    start_slow_request();
    ASSERT_TRUE(gate.wait_for_waiting(2));
    // A third slow request still gets a handler of its own, and /health needs none.
    start_slow_request();
    ASSERT_TRUE(gate.wait_for_waiting(3));

    EXPECT_EQ(t::get(port(), "/health").body, HEALTH_BODY);

    gate.open();
    for (auto& slow : slow_requests) EXPECT_EQ(slow.get().status, 200);
}

TEST_F(ServerTest, FailedHandlerIsReportedOnceAndServingGoesOn) {
    for (const auto& [path, why] : {std::pair{"/throw", "endpoint exploded"},
                                    std::pair{"/throw-on-loop", "unknown failure"}}) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        t::TestConnection connection(port());
        connection.send(t::format_request(port(), "GET", path));
        EXPECT_EQ(connection.read_to_end(), "");
        const std::string report = ::testing::internal::GetCapturedStderr();

        EXPECT_THAT(report, MatchesPattern(std::string("request from 127\\.0\\.0\\.1:[0-9]+ "
                                                       "failed: ") +
                                           why + "\n"));
        EXPECT_EQ(t::get(port(), "/health").status, 200);
    }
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

TEST_F(ServerTest, FailureReportNamesTheClientThatReset) {
    // A client that resets at once may be gone before its connection is even looked at; its
    // address is still the one the accept gave. (Windows drops a connection reset before its
    // accept, and so reports fewer of them.)
    t::StderrFile stderr_file;
    std::vector<std::string> clients;
    for (int i = 0; i < 10; ++i) {
        t::TestConnection early(port());
        if (i == 0) {
            // This one is surely accepted before it resets, on every system.
            early.send("GET /heal");
            ASSERT_TRUE(t::eventually([&] { return server.server().open_connections() == 1; }));
        }
        clients.push_back("request from 127.0.0.1:" + std::to_string(early.local_port()) +
                          " failed: ");
        early.reset();
    }
    // Connections are accepted in the order they came: once a later one is answered, the
    // reset ones have all been taken, and each is reported when it is closed.
    EXPECT_EQ(t::get(port(), "/health").status, 200);
    std::vector<std::string> reports;
    EXPECT_TRUE(t::eventually([&] {
        reports.clear();
        std::istringstream lines(stderr_file.text());
        for (std::string line; std::getline(lines, line);) {
            // The reason is the system's own text ("Connection reset by peer" on Linux).
            reports.push_back(line.substr(0, line.find(" failed: ") + 9));
        }
        return reports.size() == clients.size() ||
               (!reports.empty() && server.server().open_connections() == 0);
    }));
    EXPECT_FALSE(reports.empty());
    EXPECT_THAT(reports, ::testing::IsSubsetOf(clients));
}

TEST(LocalServer, DeadlinesCloseSilentAndTricklingClients) {
    t::FakeServices fakes;
    ServerOptions options;
    options.idle_timeout = 1000ms;
    options.head_timeout = 2500ms;
    t::TestServer server(fakes.services, default_router(), options);

    t::TestConnection silent(server.port());
    t::TestConnection stalled(server.port());
    stalled.send("GET /health HTTP/1.1\r\n");
    // One byte every 100 ms never lets the idle time pass, but the head's own deadline does.
    t::TestConnection trickling(server.port());
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    for (char byte : std::string("GET /health HTTP/1.1\r\nX-Slow: ") + std::string(200, 'a')) {
        closed = trickling.closed_by_server_within(100ms);
        if (closed) break;
        trickling.send(std::string(1, byte));
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);
    EXPECT_TRUE(silent.closed_by_server_within(10s));
    EXPECT_TRUE(stalled.closed_by_server_within(10s));
    EXPECT_EQ(t::get(server.port(), "/health").status, 200);
}

TEST(LocalServer, ConnectionCapClosesTheIdlestAndReleases) {
    t::FakeServices fakes;
    ServerOptions options;
    options.max_connections = 3;
    // One loop, so that every connection is among those the newcomer's loop may close.
    options.io_threads = 1;
    t::TestServer server(fakes.services, default_router(), options);
    auto open_count_is = [&](std::size_t count) {
        return t::eventually([&] { return server.server().open_connections() == count; });
    };
    ASSERT_EQ(server.server().connection_limit(), 3u);

    auto oldest = std::make_unique<t::TestConnection>(server.port());
    ASSERT_TRUE(open_count_is(1));
    t::TestConnection middle(server.port());
    ASSERT_TRUE(open_count_is(2));
    t::TestConnection newest(server.port());
    ASSERT_TRUE(open_count_is(3));
    // The oldest one becomes the most recently active.
    oldest->send("GET /hea");
    std::this_thread::sleep_for(20ms);

    // At the cap, /health is still answered: the connection idle longest makes room.
    EXPECT_EQ(t::get(server.port(), "/health").status, 200);
    EXPECT_TRUE(middle.closed_by_server_within(10s));
    EXPECT_FALSE(newest.closed_by_server_within(100ms));
    EXPECT_FALSE(oldest->closed_by_server_within(100ms));

    // Connections that end give their places back.
    oldest.reset();
    ASSERT_TRUE(open_count_is(1));
    t::TestConnection second(server.port());
    t::TestConnection third(server.port());
    ASSERT_TRUE(open_count_is(3));
    EXPECT_FALSE(newest.closed_by_server_within(100ms));
    EXPECT_FALSE(second.closed_by_server_within(0ms));
    EXPECT_FALSE(third.closed_by_server_within(0ms));
}

TEST(LocalServer, ConnectionCapHoldsUnderAFloodAndStillAdmitsNewRequests) {
    t::FakeServices fakes;
    ServerOptions options;
    options.max_connections = 40;
    options.io_threads = 4;
    t::TestServer server(fakes.services, default_router(), options);

    // Every event loop accepts and evicts at once; the cap still holds once they settle.
    // Windows serves with one loop, where a smaller flood takes every path there is: under Wine
    // each socket call is a round trip to the one wineserver, which a busy machine makes slow.
    const int flood_size = platform::system_name() == "Windows" ? 150 : 600;
    std::vector<std::unique_ptr<t::TestConnection>> flood;
    for (int i = 0; i < flood_size; ++i)
        flood.push_back(std::make_unique<t::TestConnection>(server.port()));
    EXPECT_EQ(t::get(server.port(), "/health").status, 200);
    // The flood holds the places, less the one that /health took and gave back.
    EXPECT_TRUE(t::eventually([&] { return server.server().open_connections() <= 40; }))
        << server.server().open_connections() << " open";
    EXPECT_GE(server.server().open_connections(), 39u);
}

// The handlers' queue is bounded: beyond it a request is answered 503 at once, and a request
// to another endpoint takes the place of the crowded endpoint's newest, which is answered 503.
TEST(LocalServer, ARequestBeyondTheHandlerQueueIsAnswered503AtOnce) {
    t::FakeServices fakes;
    Gate gate;
    Router router;
    for (const char* path : {"/wait", "/other"}) {
        router.add(gate.route(path));
    }
    ServerOptions options;
    options.handler_threads = 1;
    options.handler_queue = 2;
    t::TestServer server(fakes.services, router, options);
    const Gate::OpenOnExit open_on_exit{gate};
    const unsigned short port = server.port();
    auto send_wait = [&](const char* path) {
        auto connection = std::make_unique<t::TestConnection>(port);
        connection->send(t::format_request(port, "GET", path));
        return connection;
    };

    auto running = send_wait("/wait");
    ASSERT_TRUE(gate.wait_for_waiting(1));
    // One at a time, so that the queue holds them in this order whichever loop reads them.
    auto first = send_wait("/wait");
    ASSERT_TRUE(t::eventually([&] { return server.server().waiting_requests() == 1; }));
    auto second = send_wait("/wait");
    ASSERT_TRUE(t::eventually([&] { return server.server().waiting_requests() == 2; }));

    const std::string busy = R"({"success": false, "message": "The connector is busy; try again"})";
    const auto refused = t::get(port, "/wait");
    EXPECT_EQ(refused.status_line, "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(refused.body, busy);
    EXPECT_EQ(refused.header_names(), JSON_HEADER_NAMES);
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);

    auto other = send_wait("/other");
    EXPECT_EQ(t::parse_reply(second->read_to_end()).body, busy);
    EXPECT_EQ(server.server().waiting_requests(), 2u);

    gate.open();
    for (auto* answered : {running.get(), first.get(), other.get()}) {
        EXPECT_EQ(t::parse_reply(answered->read_to_end()).status, 200);
    }
    EXPECT_EQ(gate.entered(), 3);
}

// At the cap, with every connection's request complete, the one that has waited longest for a
// handler thread is answered 503 to make room; one that runs is never touched.
TEST(LocalServer, AtTheCapTheLongestWaitingRequestMakesRoomWith503) {
    t::FakeServices fakes;
    Gate gate;
    Router router = default_router();
    router.add(gate.route("/wait"));
    ServerOptions options;
    options.handler_threads = 1;
    options.max_connections = 3;
    options.io_threads = 1;
    t::TestServer server(fakes.services, router, options);
    const Gate::OpenOnExit open_on_exit{gate};
    const unsigned short port = server.port();
    std::vector<std::unique_ptr<t::TestConnection>> waiting;
    for (std::size_t i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<t::TestConnection>(port));
        waiting.back()->send(t::format_request(port, "GET", "/wait"));
        if (i == 0) {
            ASSERT_TRUE(gate.wait_for_waiting(1));
        } else {
            ASSERT_TRUE(t::eventually([&] { return server.server().waiting_requests() == i; }));
        }
    }

    EXPECT_EQ(t::get(port, "/health").status, 200);
    const auto evicted = t::parse_reply(waiting[1]->read_to_end());
    EXPECT_EQ(evicted.status, 503);
    EXPECT_EQ(evicted.header("Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);
    EXPECT_EQ(server.server().waiting_requests(), 1u);

    gate.open();
    EXPECT_EQ(t::parse_reply(waiting[0]->read_to_end()).status, 200);
    EXPECT_EQ(t::parse_reply(waiting[2]->read_to_end()).status, 200);
    EXPECT_EQ(gate.entered(), 2);
}

TEST(LocalServer, StopFinishesAnswersInProgressAndFreesPortAndThreads) {
    const std::size_t threads_before = t::settled_thread_count();
    t::FakeServices fakes;
    Gate gate;
    Router router = default_router();
    router.add(gate.route("/wait"));
    ServerOptions options;
    options.handler_threads = 1;
    auto server = std::make_unique<LocalServer>("127.0.0.1", 0,
                                                LocalHandler(router, fakes.services), options);
    const unsigned short port = server->port();
    std::thread running;
    std::future<t::HttpReply> in_progress;
    // After a failure half-way: the handler leaves the gate, the server stops and its thread
    // is joined, instead of the test waiting for ever or ending with a thread still running.
    const OnExit stop_on_exit{[&] {
        gate.open();
        if (running.joinable()) {
            server->stop();
            running.join();
        }
    }};
    running = std::thread([&] { server->run(); });

    t::TestConnection idle(port);
    in_progress = std::async(std::launch::async, [&] { return t::get(port, "/wait"); });
    ASSERT_TRUE(gate.wait_for_waiting(1));
    // The only handler thread is busy, so this one waits in the queue.
    t::TestConnection queued(port);
    queued.send(t::format_request(port, "GET", "/wait"));
    ASSERT_TRUE(t::eventually([&] { return server->open_connections() == 3; }));
    std::this_thread::sleep_for(100ms);  // time to read it, which the outcome doesn't rely on

    server->stop();
    EXPECT_TRUE(idle.closed_by_server_within(10s));
    // Dropped without an answer, whether still queued or still being read (then with a reset).
    std::string dropped;
    try {
        dropped = queued.read_to_end();
    } catch (const std::system_error&) {
    }
    EXPECT_EQ(dropped, "");
    EXPECT_TRUE(t::eventually([&] {
        try {
            t::TestConnection late(port);
            return false;
        } catch (const std::system_error&) {
            return true;  // refused: nothing listens
        }
    }));

    // The request whose handler runs is answered, and then every thread is gone (on Windows
    // Asio's timer thread of each event loop goes with the server object).
    gate.open();
    EXPECT_EQ(in_progress.get().status, 200);
    running.join();
    EXPECT_EQ(gate.entered(), 1);  // the queued request never ran
    server.reset();
    EXPECT_TRUE(t::eventually([&] { return t::thread_count() == threads_before; }));

    // The port is free again.
    LocalServer again("127.0.0.1", port, LocalHandler(router, fakes.services));
    EXPECT_EQ(again.port(), port);
}

// The log once read "Cannot listen on 127.0.0.1:8765: … (10048)" and nothing said what it meant.
TEST(LocalServer, BindFailureSaysWhatItMeansAndKeepsTheSystemError) {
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
        const std::string reason = platform::system_name() == "Windows" ? failure.code().message()
                                                                        : "Address already in use";
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot listen on 127.0.0.1:" + port +
                      " because another program already listens there, perhaps a connector that "
                      "is already running (" +
                      reason + ")");
    }
}

TEST(LocalServer, AddressTheComputerLacksIsSaidSo) {
    t::FakeServices fakes;
    const Router router = default_router();
    try {
        // TEST-NET-1: an address that no interface here has; binding it sends nothing.
        LocalServer server("192.0.2.1", 0, LocalHandler(router, fakes.services));
        FAIL() << "bound an address that this computer lacks";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::address_not_available);
        EXPECT_THAT(failure.what(),
                    ::testing::StartsWith("Cannot listen on 192.0.2.1:0 because this "
                                          "computer has no such address (for "
                                          "127.0.0.1: its loopback network is "
                                          "down) ("));
    }
}

TEST(ListenFailure, WordsTheRefusedPortAndLeavesOtherErrorsToTheSystem) {
    const ListenFailure refused(boost::asio::error::access_denied, "127.0.0.1", 8765);
    EXPECT_THAT(refused.what(),
                ::testing::StartsWith("Cannot listen on 127.0.0.1:8765 because the system refuses "
                                      "this port to the connector: "));
    const ListenFailure other(boost::asio::error::no_buffer_space, "127.0.0.1", 8765);
    EXPECT_EQ(std::string(other.what()),
              "Cannot listen on 127.0.0.1:8765: " + other.code().message());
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
