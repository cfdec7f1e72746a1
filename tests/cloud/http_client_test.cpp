// The system HTTP client against real loopback peers: plain HTTP, a proxy, redirects, stalls
// and refused connections. HTTPS is in https_client_test.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "build_config.hpp"
#include "cloud/http_client.hpp"
#include "cloud/http_common.hpp"
#include "support/bridge_service.hpp"
#include "support/http_client_checks.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HttpClientTest : public ::testing::Test {
protected:
    NoProxyEnvironment direct_;
    std::unique_ptr<cloud::HttpClient> client_ = cloud::make_system_http_client();
    BridgeService service_;
};

TEST_F(HttpClientTest, PostsBodyAndHeadersAndReturnsTheAnswer) {
    cloud::HttpRequest request = post_to(service_.base_url() + "/api/print-bridge/heartbeat");
    request.body = R"({"printer_name": "Front"})";
    const cloud::HttpResponse response = client_->post(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "{}");
    const auto received = service_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/print-bridge/heartbeat");
    EXPECT_EQ(received[0].body, R"({"printer_name": "Front"})");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("X-Print-Bridge-Token"), "s3cret");
    EXPECT_EQ(received[0].header("Expect"), std::nullopt);
    // Both clients name the connector and its version the same way.
    EXPECT_EQ(received[0].header("User-Agent"), build::USER_AGENT);
}

TEST_F(HttpClientTest, ErrorStatusFailsWithCodeAndReasonWithoutBodyOrSecrets) {
    service_.set_fault("/api/print-bridge/jobs/next", Fault::not_found);
    const std::string message =
        failure_of(*client_, post_to(service_.base_url() + "/api/print-bridge/jobs/next"));
    EXPECT_EQ(message, "HTTP Error 404: Not Found");

    service_.set_fault("/api/print-bridge/heartbeat", Fault::server_error);
    EXPECT_EQ(failure_of(*client_, post_to(service_.base_url() + "/api/print-bridge/heartbeat")),
              "HTTP Error 500: Internal Server Error");
}

TEST_F(HttpClientTest, RedirectIsAFailureAndIsNotFollowed) {
    service_.set_fault("/api/print-bridge/jobs/next", Fault::redirect);
    EXPECT_EQ(failure_of(*client_, post_to(service_.base_url() + "/api/print-bridge/jobs/next")),
              "HTTP Error 302: Found");
    EXPECT_TRUE(service_.requests_to("/elsewhere").empty());
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSent) {
    const std::string authority = "127.0.0.1:" + std::to_string(service_.port());
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"ftp://" + authority + "/x", "Unsupported URL scheme: ftp"},
        {"file:///etc/passwd", "Unsupported URL scheme: file"},
        {authority + "/x", "Unsupported URL: it has no http or https scheme"},
        {"user:pass@" + authority + "/x", "Unsupported URL: it has no http or https scheme"},
        {"", "Unsupported URL: it has no http or https scheme"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(*client_, post_to(c.url)), c.message) << c.url;
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(HttpClientTest, SchemeLetterCaseDoesNotMatter) {
    EXPECT_EQ(client_
                  ->post(post_to("HTTP://127.0.0.1:" + std::to_string(service_.port()) +
                                 "/api/print-bridge/heartbeat"))
                  .status,
              200);
}

TEST_F(HttpClientTest, RefusedConnectionFailsWithoutCredentialsInTheMessage) {
    const std::string message = failure_of(
        *client_, post_to("http://user:hunter2@127.0.0.1:" + std::to_string(unused_port()) + "/x"));
    EXPECT_FALSE(message.empty());
    EXPECT_THAT(message, Not(HasSubstr("hunter2")));
    EXPECT_THAT(message, Not(HasSubstr("s3cret")));
}

TEST_F(HttpClientTest, StalledAnswerTimesOut) {
    service_.set_fault("/api/print-bridge/jobs/next", Fault::stall);
    ShortTimeoutClient impatient(*client_, std::chrono::milliseconds(1000));
    const auto started = std::chrono::steady_clock::now();
    const std::string message =
        failure_of(impatient, post_to(service_.base_url() + "/api/print-bridge/jobs/next"));
    EXPECT_EQ(message, "timed out");
    // Far below the production 15 s: the shortened wait applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The idle limit is "no byte for so long", not an average rate: an answer that keeps coming a
// little at a time is read whole, however slow it is on average.
TEST_F(HttpClientTest, AnswerThatKeepsComingIsReadWhole) {
    service_.drip("/api/print-bridge/jobs/next", "{ }", std::chrono::milliseconds(2000));
    ShortTimeoutClient patient(*client_, std::chrono::milliseconds(3000));
    EXPECT_EQ(patient.post(post_to(service_.base_url() + "/api/print-bridge/jobs/next")).body,
              "{ }");
}

TEST_F(HttpClientTest, AnswerThatOutlastsTheTotalTimeFails) {
    service_.drip("/api/print-bridge/jobs/next", std::string(100, ' ') + "{}",
                  std::chrono::milliseconds(300));
    ShortTimeoutClient hurried(*client_, std::chrono::milliseconds(2000),
                               std::chrono::milliseconds(3000));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(hurried, post_to(service_.base_url() + "/api/print-bridge/jobs/next")),
              "timed out: no complete answer within 3 s");
    // The whole drip would take 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(HttpClientTest, EndlessAnswersFailAtTheirLimit) {
    const struct {
        Fault fault;
        std::string message;
    } cases[] = {
        {Fault::endless_body, "Server response is too large (more than 16 MiB)"},
        {Fault::endless_headers, "Server response headers are too large"},
    };
    for (const auto& c : cases) {
        service_.set_fault("/api/print-bridge/jobs/next", c.fault);
        EXPECT_EQ(
            failure_of(*client_, post_to(service_.base_url() + "/api/print-bridge/jobs/next")),
            c.message);
    }
}

TEST_F(HttpClientTest, BodyUpToTheLimitIsReadAndOneByteMoreFails) {
    const std::size_t limit = cloud::HttpRequest{}.max_response_bytes;
    ASSERT_EQ(limit, std::size_t{16} * 1024 * 1024);
    service_.answer_raw("/api/print-bridge/jobs/next", std::string(limit, ' '));
    EXPECT_EQ(
        client_->post(post_to(service_.base_url() + "/api/print-bridge/jobs/next")).body.size(),
        limit);
    service_.answer_raw("/api/print-bridge/jobs/next", std::string(limit + 1, ' '));
    EXPECT_EQ(failure_of(*client_, post_to(service_.base_url() + "/api/print-bridge/jobs/next")),
              "Server response is too large (more than 16 MiB)");
}

TEST_F(HttpClientTest, ControlCharactersAreNeverSentInTheUrlOrAHeader) {
    const std::string url = service_.base_url() + "/api/print-bridge/heartbeat";
    const struct {
        std::string url;
        std::string name;
        std::string value;
        std::string message;
    } cases[] = {
        {url, "X-Print-Bridge-Token", "tok\r\nX-Injected: yes",
         "Refusing to send the X-Print-Bridge-Token header: its value holds a control character"},
        {url, "X-Print-Bridge-Token", std::string("tok\0cut", 7),
         "Refusing to send the X-Print-Bridge-Token header: its value holds a control character"},
        {url, "X-Print-Bridge-Id", "id\x7F",
         "Refusing to send the X-Print-Bridge-Id header: its value holds a control character"},
        {url, "X-Print-Bridge-Id", "a\tb",
         "Refusing to send the X-Print-Bridge-Id header: its value holds a control character"},
        {url, "X-Evil:\r\nHost", "v", "Refusing to send a request header with an invalid name"},
        {url, "", "v", "Refusing to send a request header with an invalid name"},
        {url + "\r\nX-Injected: yes", "Content-Type", "application/json",
         "Unsupported URL: it holds a control character"},
    };
    for (const auto& c : cases) {
        cloud::HttpRequest request = post_to(c.url);
        request.headers.emplace_back(c.name, c.value);
        const std::string message = failure_of(*client_, request);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_THAT(message, Not(HasSubstr("tok"))) << c.name;
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(HttpClientTest, GoesThroughTheHttpProxy) {
    // The service acts as the proxy; the target port has nothing listening.
    ScopedEnv proxy("http_proxy", service_.base_url());
    const std::string target =
        "http://127.0.0.1:" + std::to_string(unused_port()) + "/api/print-bridge/heartbeat";
    EXPECT_EQ(client_->post(post_to(target)).body, "{}");
    const auto received = service_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, target);
}

TEST(StatusErrorMessageTest, UsesTheSentReasonElseTheStandardPhrase) {
    EXPECT_EQ(cloud::status_error_message(404, "Not Found"), "HTTP Error 404: Not Found");
    EXPECT_EQ(cloud::status_error_message(404, ""), "HTTP Error 404: Not Found");
    EXPECT_EQ(cloud::status_error_message(503, "Back Soon"), "HTTP Error 503: Back Soon");
    EXPECT_EQ(cloud::status_error_message(599, ""), "HTTP Error 599:");
    // The service's reason is its own text, cut to about a kilobyte.
    EXPECT_EQ(cloud::status_error_message(500, std::string(100000, 'r')),
              "HTTP Error 500: " + std::string(1021, 'r') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace quillbarrow::testing
