// The system HTTP client against an HTTPS peer with a test certificate authority.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/http_client.hpp"
#include "support/bridge_service.hpp"
#include "support/http_client_checks.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_peer.hpp"

namespace quillbarrow::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HttpsClientTest : public ::testing::Test {
protected:
    NoProxyEnvironment direct_;
    std::unique_ptr<cloud::HttpClient> client_ = cloud::make_system_http_client();
    TestCertificates certificates_;
    TlsPeer peer_{certificates_, R"({"job": null})"};
};

TEST_F(HttpsClientTest, UntrustedCertificateIsRefused) {
    ScopedEnv no_test_trust("SSL_CERT_FILE", std::nullopt);
    const std::string message =
        failure_of(*client_, post_to(peer_.base_url() + "/api/print-bridge/jobs/next"));
    EXPECT_THAT(message, HasSubstr("certificate"));
    EXPECT_THAT(peer_.transcript(), Not(HasSubstr("POST")));
}

TEST_F(HttpsClientTest, CertificateOfATrustedAuthorityIsAccepted) {
    ScopedEnv trust("SSL_CERT_FILE", certificates_.ca_file().string());
    const cloud::HttpResponse response =
        client_->post(post_to(peer_.base_url() + "/api/print-bridge/jobs/next"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"job": null})");
    const std::string request_line = "POST /api/print-bridge/jobs/next HTTP/1.1";
    EXPECT_THAT(peer_.transcript_once_it_has(request_line), HasSubstr(request_line));
}

}  // namespace
}  // namespace quillbarrow::testing
