// Authenticated print-bridge requests and the ticket exchange against the loopback service.

#include "cloud/bridge_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/cloud_rig.hpp"

namespace quillbarrow::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sends an empty object and gives the error's text. An exception of another type passes through
// and fails the test. When nothing is thrown, ADD_FAILURE marks the test as failed but lets it go
// on, so the caller still gets a string to compare.
std::string failure_of(Services& services, std::string_view path) {
    try {
        cloud::server_request(services, path, json::Object{});
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "the request did not fail";
    return "";
}

// GoogleTest makes a new fixture for each test, so the service's list of requests starts empty and
// the tests can compare absolute counts.
class ServerRequestTest : public ::testing::Test {
protected:
    CloudRig rig_;
};

TEST_F(ServerRequestTest, NotPairedSendsNothing) {
    const std::string url = rig_.service.base_url();
    // In turn: no configuration at all, no server address, an address of slashes only (nothing is
    // left once they are trimmed), no bridge id, an empty token, and an id that isn't a string.
    // Each of the last five spoils one field only, so that no other field can be the cause.
    const json::Object cases[] = {
        {},
        {{"bridge_id", TEST_BRIDGE_ID}, {"token", TEST_TOKEN}},
        {{"server_url", "///"}, {"bridge_id", TEST_BRIDGE_ID}, {"token", TEST_TOKEN}},
        {{"server_url", url}, {"token", TEST_TOKEN}},
        {{"server_url", url}, {"bridge_id", TEST_BRIDGE_ID}, {"token", ""}},
        {{"server_url", url}, {"bridge_id", false}, {"token", TEST_TOKEN}},
    };
    for (const json::Object& config : cases) {
        rig_.write_config(config);
        EXPECT_EQ(failure_of(rig_.services, cloud::NEXT_JOB_PATH), "Connector is not paired")
            << json::write_compact(config);
    }
    // Checked once after the loop, which covers all the cases: a request sent by any of them would
    // still be listed.
    EXPECT_TRUE(rig_.service.requests().empty());
}

TEST_F(ServerRequestTest, SendsCredentialsAndCompactBodyToTheBaseWithoutTrailingSlashes) {
    // Slashes left on the base would show up at the front of the target checked below.
    rig_.write_config({{"server_url", rig_.service.base_url() + "///"},
                       {"bridge_id", TEST_BRIDGE_ID},
                       {"token", TEST_TOKEN}});
    const json::Value answer = cloud::server_request(
        rig_.services, cloud::HEARTBEAT_PATH,
        json::Object{{"printer_name", "Caf\xC3\xA9"}, {"printers", json::Array{"A", "B"}}});

    EXPECT_EQ(answer, json::Value(json::Object{}));
    const auto received = rig_.service.requests();
    // ASSERT rather than EXPECT, because the lines below index the first request.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/print-bridge/heartbeat");
    EXPECT_EQ(received[0].body, R"({"printer_name": "Caf\u00e9", "printers": ["A", "B"]})");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("X-Print-Bridge-Id"), TEST_BRIDGE_ID);
    EXPECT_EQ(received[0].header("X-Print-Bridge-Token"), TEST_TOKEN);
}

// A configuration edited by hand may hold anything; it never reaches a request header.
TEST_F(ServerRequestTest, StoredCredentialsWithControlCharactersAreNeverSent) {
    const std::string url = rig_.service.base_url();
    // The first token holds a line break, which would end its header line and start another. The
    // second case gives the length 9 explicitly, because a string made from the literal alone
    // would stop at the NUL, after "bridge".
    const json::Object cases[] = {
        {{"server_url", url}, {"bridge_id", TEST_BRIDGE_ID}, {"token", "tok\r\nX-Injected: yes"}},
        {{"server_url", url}, {"bridge_id", std::string("bridge\0-7", 9)}, {"token", TEST_TOKEN}},
    };
    for (const json::Object& config : cases) {
        rig_.write_config(config);
        EXPECT_THAT(failure_of(rig_.services, cloud::NEXT_JOB_PATH),
                    HasSubstr("holds a control character"));
    }
    EXPECT_TRUE(rig_.service.requests().empty());
}

TEST_F(ServerRequestTest, ReadsTheConfigurationAnewOnEveryCall) {
    rig_.pair();
    cloud::server_request(rig_.services, cloud::HEARTBEAT_PATH, json::Object{});
    // A second service on its own address: the next call must go there with the new id, with
    // nothing restarted or reloaded in between.
    BridgeService moved;
    rig_.write_config(
        {{"server_url", moved.base_url()}, {"bridge_id", "bridge-8"}, {"token", "other"}});
    cloud::server_request(rig_.services, cloud::HEARTBEAT_PATH, json::Object{});
    ASSERT_EQ(moved.requests().size(), 1u);
    EXPECT_EQ(moved.requests()[0].header("X-Print-Bridge-Id"), "bridge-8");
    // Still only the first call; the second one didn't reach the old address.
    EXPECT_EQ(rig_.service.requests().size(), 1u);
}

// An error status is reported by its status line, while a body that can't be parsed gives one
// common message. An empty body and one with a byte order mark belong to the latter: neither is
// taken as an empty answer or skipped over.
TEST_F(ServerRequestTest, UnusableAnswersFail) {
    rig_.pair();
    const struct {
        Fault fault;
        std::string message;
    } cases[] = {
        {Fault::server_error, "HTTP Error 500: Internal Server Error"},
        {Fault::empty_body, "Invalid JSON in server response"},
        {Fault::byte_order_mark, "Invalid JSON in server response"},
        {Fault::not_json, "Invalid JSON in server response"},
    };
    for (const auto& c : cases) {
        rig_.service.set_fault(std::string(cloud::NEXT_JOB_PATH), c.fault);
        const std::string message = failure_of(rig_.services, cloud::NEXT_JOB_PATH);
        EXPECT_EQ(message, c.message);
        // The token went out with the request, yet the message must not repeat it, since failure
        // texts are passed on to the log and to /diagnostics.
        EXPECT_THAT(message, Not(HasSubstr(TEST_TOKEN)));
    }
}

TEST_F(ServerRequestTest, BodyThatIsNotUtf8Fails) {
    rig_.pair();
    // The byte FF never occurs in UTF-8. The rest of the body is well-formed JSON, so the encoding
    // alone makes it fail.
    rig_.service.answer_raw(std::string(cloud::NEXT_JOB_PATH), "{\"job\": \"\xFF\"}");
    EXPECT_THAT(failure_of(rig_.services, cloud::NEXT_JOB_PATH), HasSubstr("not UTF-8"));
}

TEST_F(ServerRequestTest, TicketExchangeCarriesNoCredentials) {
    // Paired first, so that there are stored credentials which the exchange could wrongly send
    // along.
    rig_.pair();
    rig_.service.answer_ticket(
        json::Object{{"success", true}, {"bridge_id", "bridge-2"}, {"token", "token-2"}});
    const cloud::BridgeCredentials credentials =
        cloud::exchange_ticket(*rig_.http, rig_.service.base_url(), "TICKET-1");
    EXPECT_EQ(credentials.bridge_id, "bridge-2");
    EXPECT_EQ(credentials.token, "token-2");
    // The answer above holds no address, so this one comes from the address the caller passed.
    EXPECT_EQ(credentials.server_url, rig_.service.base_url());
    const auto received = rig_.service.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/print-bridge/connect-with-ticket");
    EXPECT_EQ(received[0].body, R"({"ticket": "TICKET-1"})");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("X-Print-Bridge-Id"), std::nullopt);
    EXPECT_EQ(received[0].header("X-Print-Bridge-Token"), std::nullopt);
}

}  // namespace
}  // namespace quillbarrow::testing
