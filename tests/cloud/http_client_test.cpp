// The system HTTP client against real loopback peers: plain HTTP, a proxy, redirects, stalls
// and refused connections. HTTPS is in https_client_test.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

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
    EXPECT_THAT(message, HasSubstr("too slow"));
    // Far below the production 15 s: the shortened wait applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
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
}

}  // namespace
}  // namespace quillbarrow::testing
