// LocalHandler and the response helpers as pure functions, without sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "build_config.hpp"
#include "local_api/http.hpp"
#include "support/fake_services.hpp"

namespace quillbarrow::local_api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

Request make_request(std::string method, std::string target,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    return request;
}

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
        make_request("GET", "/", {{"content-LENGTH", "1"}, {"Content-Length", "2"}});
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
    printing::Submission print_a4_document(const json::Value&,
                                           const std::optional<std::string>&) override {
        ADD_FAILURE() << "printed";
        return {};
    }
    std::vector<printing::JobProgress> job_progress(
        const std::vector<printing::SystemJob>& jobs) override {
        ADD_FAILURE() << "jobs followed";
        return std::vector<printing::JobProgress>(jobs.size());
    }
};

TEST(LocalHandler, HealthTouchesNeitherConfigurationNorPrinters) {
    quillbarrow::testing::TempDir dir;
    const config::ConfigFile config(dir / "missing" / "app");
    UntouchablePrinters printers;
    quillbarrow::testing::FakeHttpClient http;
    Services services{config, printers, http, "Linux"};
    const Router router = default_router();

    const Response response = LocalHandler(router, services).handle(make_request("GET", "/health"));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(
        response.body,
        R"({"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"})");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(http.requests().empty());
}

TEST(LocalHandler, LetsEndpointFailuresEscapeToTheServer) {
    quillbarrow::testing::FakeServices fakes;
    Router router;
    router.add("GET", "/boom",
               [](const Request&, Services&) -> Response { throw std::runtime_error("boom"); });
    EXPECT_THAT([&] { LocalHandler(router, fakes.services).handle(make_request("GET", "/boom")); },
                ThrowsMessage<std::runtime_error>("boom"));
}

TEST(Router, MatchesMethodAndTargetExactlyAndFirstAddedWins) {
    Router router;
    router.add("GET", "/a", [](const Request&, Services&) { return error_response(200, "get"); });
    router.add("POST", "/a", [](const Request&, Services&) { return error_response(200, "post"); });
    router.add("GET", "/a", [](const Request&, Services&) { return error_response(200, "late"); });

    quillbarrow::testing::FakeServices fakes;
    const Request request = make_request("GET", "/a");
    ASSERT_NE(router.find("GET", "/a"), nullptr);
    EXPECT_THAT((*router.find("GET", "/a"))(request, fakes.services).body, HasSubstr("\"get\""));
    EXPECT_THAT((*router.find("POST", "/a"))(request, fakes.services).body, HasSubstr("\"post\""));
    EXPECT_EQ(router.find("GET", "/a/"), nullptr);
    EXPECT_EQ(router.find("get", "/a"), nullptr);
    EXPECT_EQ(router.find("PUT", "/a"), nullptr);
}

TEST(DefaultRouter, RegistersHealth) {
    const Router router = default_router();
    EXPECT_NE(router.find("GET", "/health"), nullptr);
    EXPECT_EQ(router.find("POST", "/health"), nullptr);
}

}  // namespace
}  // namespace quillbarrow::local_api
