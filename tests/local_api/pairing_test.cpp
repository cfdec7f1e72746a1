// POST /connect against the loopback print-bridge service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "build_config.hpp"
#include "local_api/http.hpp"
#include "support/cloud_rig.hpp"
#include "support/http_test_client.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PairingTest : public ::testing::Test {
protected:
    CloudRig rig_;
    const local_api::Router router_ = local_api::default_router();

    local_api::Response connect(const json::Value& body) {
        return connect_raw(json::write_compact(body));
    }

    local_api::Response connect_raw(std::string body) {
        const local_api::Route* route = router_.find("POST", "/connect");
        EXPECT_NE(route, nullptr);
        local_api::Request request;
        request.method = "POST";
        request.target = "/connect";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return local_api::LocalHandler(router_, rig_.services).run(*route, request);
    }

    json::Value connect_with(std::string ticket) {
        return json::Object{{"ticket", std::move(ticket)}, {"server_url", rig_.service.base_url()}};
    }

    // The 400 answer's message; the configuration must be unchanged byte for byte.
    std::string refusal(const local_api::Response& response, const std::string& config_before) {
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(rig_.config_text(), config_before);
        const json::Value body = json::parse(response.body);
        EXPECT_EQ(*body.find("success"), json::Value(false));
        EXPECT_THAT(response.body, Not(HasSubstr("tok-new")));
        return body.find("message")->as_string();
    }

    void answer_credentials(json::Object extra = {}) {
        json::Object answer{
            {"success", true}, {"bridge_id", " bridge-new "}, {"token", " tok-new "}};
        for (auto& [key, value] : extra) answer.set(key, value);
        rig_.service.answer_ticket(answer);
    }
};

TEST_F(PairingTest, MissingOrFalseLikeFieldsAreRequiredAndNothingIsSent) {
    const std::string url = rig_.service.base_url();
    const json::Value bodies[] = {
        json::Object{{"ticket", "T"}},
        json::Object{{"server_url", url}},
        json::Object{{"ticket", "   "}, {"server_url", url}},
        json::Object{{"ticket", "T"}, {"server_url", "///"}},
        json::Object{{"ticket", nullptr}, {"server_url", url}},
        json::Object{{"ticket", 0}, {"server_url", url}},
        json::Object{{"ticket", false}, {"server_url", url}},
        json::Object{{"ticket", json::Array{}}, {"server_url", url}},
        json::Object{{"ticket", "T"}, {"server_url", json::Object{}}},
        json::Array{"T", url},
    };
    for (const json::Value& body : bodies) {
        EXPECT_EQ(refusal(connect(body), ""), "ticket and server_url are required")
            << json::write_compact(body);
    }
    EXPECT_TRUE(rig_.service.requests().empty());
}

TEST_F(PairingTest, UnparseableBodyIsRefused) {
    EXPECT_THAT(refusal(connect_raw("{ticket"), ""), HasSubstr("JSON"));
}

TEST_F(PairingTest, TicketIsSentTrimmedToTheBaseWithoutTrailingSlashes) {
    answer_credentials();
    const auto response = connect(json::Object{{"ticket", "\t TICKET-42 \n"},
                                               {"server_url", rig_.service.base_url() + "//"}});
    EXPECT_EQ(response.status, 200);
    const auto received = rig_.service.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/print-bridge/connect-with-ticket");
    EXPECT_EQ(received[0].body, R"({"ticket": "TICKET-42"})");
    EXPECT_EQ(received[0].header("X-Print-Bridge-Token"), std::nullopt);
    EXPECT_EQ(*config::load_config(rig_.config).find("server_url"),
              json::Value(rig_.service.base_url()));
}

TEST_F(PairingTest, UnsupportedSchemeFailsAndSendsNothing) {
    const std::string message =
        refusal(connect(json::Object{
                    {"ticket", "T"},
                    {"server_url", "ftp://127.0.0.1:" + std::to_string(rig_.service.port())}}),
                "");
    EXPECT_EQ(message, "Unsupported URL scheme: ftp");
    EXPECT_TRUE(rig_.service.requests().empty());
}

// The JSON text "[1, 1, 1, ...]" cut to 1024 bytes with the mark.
std::string ones_cut_at_a_kilobyte() {
    std::string text = "[";
    while (text.size() + 3 <= 1021) text += "1, ";
    return text + "\xE2\x80\xA6";
}

TEST_F(PairingTest, RefusedTicketUsesTheServiceErrorOrTheDefault) {
    const struct {
        json::Object answer;
        std::string message;
    } cases[] = {
        {{{"success", false}}, "Could not exchange connection ticket."},
        {{}, "Could not exchange connection ticket."},
        {{{"success", 0}, {"bridge_id", "b"}, {"token", "t"}},
         "Could not exchange connection ticket."},
        {{{"success", false}, {"error", "Ticket expired"}}, "Ticket expired"},
        {{{"success", false}, {"error", ""}}, ""},
        {{{"success", false}, {"error", nullptr}}, "Could not exchange connection ticket."},
        {{{"success", false}, {"error", 17}}, "17"},
        // The service's words are cut to about a kilobyte, whatever it sends.
        {{{"success", false}, {"error", std::string(10 * 1024 * 1024, 'e')}},
         std::string(1021, 'e') + "\xE2\x80\xA6"},
        {{{"success", false}, {"error", json::Array(100000, json::Value(1))}},
         ones_cut_at_a_kilobyte()},
    };
    rig_.pair("Kitchen");
    const std::string before = rig_.config_text();
    for (const auto& c : cases) {
        rig_.service.answer_ticket(c.answer);
        EXPECT_EQ(refusal(connect(connect_with("T")), before), c.message)
            << json::write_compact(c.answer);
    }
}

TEST_F(PairingTest, AnswerThatIsNotAnObjectIsRefused) {
    rig_.service.answer_ticket(json::Array{true});
    EXPECT_FALSE(refusal(connect(connect_with("T")), "").empty());
}

TEST_F(PairingTest, MissingCredentialsAreRefusedAndNothingIsStored) {
    const json::Object answers[] = {
        {{"success", true}, {"bridge_id", "b"}, {"token", ""}},
        {{"success", true}, {"bridge_id", "b"}, {"token", "   "}},
        {{"success", true}, {"token", "tok-new"}},
        {{"success", "yes"}, {"bridge_id", nullptr}, {"token", "tok-new"}},
    };
    for (const json::Object& answer : answers) {
        rig_.service.answer_ticket(answer);
        EXPECT_EQ(refusal(connect(connect_with("T")), ""),
                  "Server did not return bridge credentials.")
            << json::write_compact(answer);
    }
    EXPECT_FALSE(std::filesystem::exists(rig_.config.path()));
}

// Both go into a header of every later request: CR LF would add header lines of the service's
// choosing, NUL would cut the value short.
TEST_F(PairingTest, CredentialsWithControlCharactersAreRefusedAndEarlierOnesStay) {
    rig_.pair("Kitchen");
    const std::string before = rig_.config_text();
    const struct {
        std::string bridge_id;
        std::string token;
    } cases[] = {
        {"bridge-new", "tok-new\r\nX-Injected: yes"},
        {"bridge-new", std::string("tok-new\0cut", 11)},
        {"bridge-new", "tok-\x7Fnew"},
        {"bridge-new", "tok-\tnew"},
        {"bridge\nnew", "tok-new"},
        {"bridge\x1B[0m", "tok-new"},
    };
    for (const auto& c : cases) {
        rig_.service.answer_ticket(
            json::Object{{"success", true}, {"bridge_id", c.bridge_id}, {"token", c.token}});
        EXPECT_EQ(refusal(connect(connect_with("T")), before),
                  "Server returned invalid bridge credentials.")
            << json::write_compact(json::Value(c.bridge_id)) << " "
            << json::write_compact(json::Value(c.token));
    }
}

// A credential that long can't be the service's, and would make the configuration file too large
// to read back; an address that long is not taken either.
TEST_F(PairingTest, OverlongCredentialsAreRefusedAndAnOverlongAddressIsNotTaken) {
    rig_.pair("Kitchen");
    const std::string before = rig_.config_text();
    const std::string huge(2 * 1024 * 1024, 'k');
    for (const auto& [bridge_id, token] :
         {std::pair{huge, std::string("tok-new")}, std::pair{std::string("bridge-new"), huge}}) {
        rig_.service.answer_ticket(
            json::Object{{"success", true}, {"bridge_id", bridge_id}, {"token", token}});
        EXPECT_EQ(refusal(connect(connect_with("T")), before),
                  "Server returned invalid bridge credentials.");
    }

    rig_.service.answer_ticket(json::Object{{"success", true},
                                            {"bridge_id", "bridge-new"},
                                            {"token", "tok-new"},
                                            {"server_url", "https://pos.example/" + huge}});
    EXPECT_EQ(connect(connect_with("T")).status, 200);
    EXPECT_EQ(config::load_config(rig_.config).find("server_url")->as_string(),
              rig_.service.base_url());
}

TEST_F(PairingTest, ErrorStatusIsNamedAndEarlierCredentialsStay) {
    rig_.pair("Kitchen");
    const std::string before = rig_.config_text();
    const struct {
        Fault fault;
        std::string message;
    } cases[] = {
        {Fault::not_found, "HTTP Error 404: Not Found"},
        {Fault::redirect, "HTTP Error 302: Found"},
        {Fault::byte_order_mark, "Invalid JSON in server response"},
        {Fault::empty_body, "Invalid JSON in server response"},
    };
    for (const auto& c : cases) {
        rig_.service.set_fault(std::string("/api/print-bridge/connect-with-ticket"), c.fault);
        EXPECT_EQ(refusal(connect(connect_with("T")), before), c.message);
    }
}

TEST_F(PairingTest, UnreachableServiceIsRefused) {
    const std::string message = refusal(
        connect(json::Object{{"ticket", "T"},
                             {"server_url", "http://127.0.0.1:" + std::to_string(unused_port())}}),
        "");
    EXPECT_FALSE(message.empty());
}

TEST_F(PairingTest, ConfigurationThatCannotBeWrittenIsRefused) {
    write_file(rig_.config.app_dir(), "not a directory");
    answer_credentials();
    const auto response = connect(connect_with("T"));
    EXPECT_FALSE(refusal(response, "").empty());
    EXPECT_EQ(read_file(rig_.config.app_dir()), "not a directory");
}

TEST_F(PairingTest, StoresCredentialsInOrderAndKeepsOtherKeys) {
    rig_.write_config({{"printer_name", "Kitchen"},
                       {"token", "tok-old"},
                       {"someone_elses", json::Array{1, 2}},
                       {"quick_printer_name", "Front Counter"}});
    answer_credentials();
    const auto response = connect(connect_with(" T "));

    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"success": true, "paired": true, "printer": "Kitchen", )"
                             R"("printers": ["Front Counter", "Kitchen"]})");
    EXPECT_THAT(response.body, Not(HasSubstr("tok-new")));
    const json::Object stored = config::load_config(rig_.config);
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("printer_name", "token", "someone_elses",
                                             "quick_printer_name", "bridge_id", "server_url"));
    EXPECT_EQ(*stored.find("bridge_id"), json::Value("bridge-new"));
    EXPECT_EQ(*stored.find("token"), json::Value("tok-new"));
    EXPECT_EQ(*stored.find("server_url"), json::Value(rig_.service.base_url()));
    EXPECT_EQ(*stored.find("someone_elses"), json::Value(json::Array{1, 2}));
}

TEST_F(PairingTest, ServerUrlFromTheAnswerReplacesTheBase) {
    answer_credentials({{"server_url", "https://pos.example.test/tenant//"}});
    const auto response = connect(connect_with("T"));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"success": true, "paired": true, "printer": null, )"
                             R"("printers": ["Front Counter", "Kitchen"]})");
    EXPECT_EQ(*config::load_config(rig_.config).find("server_url"),
              json::Value("https://pos.example.test/tenant"));
}

// The worker can only use an http or https address with a host; anything else would leave the
// connector "paired" with a service it can never reach, so the page's address is kept.
TEST_F(PairingTest, ServerUrlOfTheAnswerIsTakenOnlyWhenTheWorkerCanUseIt) {
    const std::string base = rig_.service.base_url();
    const struct {
        json::Value answered;
        std::string stored;
    } cases[] = {
        {"/", base},
        {"///", base},
        {"", base},
        {nullptr, base},
        {5, base},
        {"file:///etc/passwd", base},
        {"gopher://pos.example.test/", base},
        {"https://user:secret@pos.example.test", base},
        {"https://@pos.example.test", base},
        {"https://", base},
        {"https:///tenant", base},
        {"pos.example.test", base},
        {"https://pos.example.test/t?x=1", base},
        {"https://pos.example.test/#top", base},
        {"https://pos example.test", base},
        {"https://pos.example.test:99999", base},
        {"https://pos.example.test:https", base},
        {"https://pos.example.test\r\nX-Injected: yes", base},
        {"https://pos.example.test/tenant//", "https://pos.example.test/tenant"},
        {"HTTP://127.0.0.1:9/", "HTTP://127.0.0.1:9"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
    };
    for (const auto& c : cases) {
        answer_credentials({{"server_url", c.answered}});
        const auto response = connect(connect_with("T"));
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(*config::load_config(rig_.config).find("server_url"), json::Value(c.stored))
            << json::write_compact(c.answered);
    }
}

TEST_F(PairingTest, ThroughTheServerStatusReportsPairedAndNoOutputCarriesTheToken) {
    answer_credentials();
    TestServer server(rig_.services);
    const std::string body = json::write_compact(connect_with("T"));
    const std::string origin(build::ALLOWED_ORIGIN);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const HttpReply reply = post(server.port(), "/connect", body,
                                 {{"Origin", origin}, {"Content-Type", "application/json"}});
    const HttpReply status = get(server.port(), "/status", {{"Origin", origin}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(reply.status, 200);
    EXPECT_THAT(reply.raw, Not(HasSubstr("tok-new")));
    EXPECT_EQ(*json::parse(status.body).find("paired"), json::Value(true));
    EXPECT_THAT(status.raw, Not(HasSubstr("tok-new")));
    EXPECT_THAT(out + err, Not(HasSubstr("tok-new")));
}

}  // namespace
}  // namespace quillbarrow::testing
