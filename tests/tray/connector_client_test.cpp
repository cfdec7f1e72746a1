// The launcher's questions to a real local server on loopback: the state it reads from the
// connector's own answers, the test page, and what happens when nothing answers or the answer
// never comes.

#include "tray/connector_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "support/fake_services.hpp"
#include "support/test_monitor.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::tray {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace t = quillbarrow::testing;

class ConnectorClientTest : public ::testing::Test {
protected:
    ConnectorClientTest() { fakes.services.monitor = &monitor.monitor; }

    t::FakeServices fakes;
    t::TestMonitor monitor{fakes.app_dir.path(), fakes.printers};
    t::TestServer server{fakes.services};
};

TEST_F(ConnectorClientTest, ReadsTheStateFromTheConnectorsOwnAnswers) {
    fakes.printers.set_printers({"Front", "Kitchen"});
    std::optional<TrayState> state = read_running_state(server.port());
    ASSERT_TRUE(state) << "the connector's answers were not read";
    EXPECT_EQ(state->look, TrayLook::not_paired);

    config::save_config(fakes.config, {{"server_url", "https://pos.example.com"},
                                       {"bridge_id", "b-1"},
                                       {"token", "t-1"},
                                       {"printer_name", "Front"}});
    state = read_running_state(server.port());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->look, TrayLook::paired);
    EXPECT_THAT(state->tooltip, HasSubstr("main printer \"Front\" ready"));

    fakes.printers.set_states(
        {printing::PrinterState{"Front", printing::PrinterCondition::offline, "Unplugged", 0}});
    state = read_running_state(server.port());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->look, TrayLook::attention);
    EXPECT_THAT(state->tooltip, HasSubstr("\"Front\" is offline: Unplugged"));
}

TEST_F(ConnectorClientTest, TestPagePrintsOnTheMainPrinterOrSaysWhyNot) {
    fakes.printers.set_printers({"Front"});
    const TestPrintOutcome refused = print_test_page(server.port());
    EXPECT_FALSE(refused.printed);
    EXPECT_EQ(refused.text,
              "The test page was not printed: No Quillbarrow printer selected. Select a printer "
              "first.");

    config::save_config(fakes.config, {{"printer_name", "Front"}});
    const TestPrintOutcome printed = print_test_page(server.port());
    EXPECT_TRUE(printed.printed) << printed.text;
    EXPECT_EQ(printed.text, "The test page went to \"Front\".");
    ASSERT_EQ(fakes.printers.raw_jobs().size(), 1u);
    EXPECT_EQ(fakes.printers.raw_jobs()[0].printer, "Front");
    // And the print shows in the journal, and so on the icon.
    ASSERT_EQ(monitor.jobs.latest().size(), 1u);
}

TEST(ConnectorClient, NothingListeningIsNoState) {
    // A port that was free a moment ago.
    unsigned short port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }
    EXPECT_EQ(read_running_state(port), std::nullopt);
    const TestPrintOutcome outcome = print_test_page(port);
    EXPECT_FALSE(outcome.printed);
    EXPECT_THAT(outcome.text, StartsWith("The test page was not printed: Cannot reach the "
                                         "connector: "));
}

// A listener that takes connections and never answers: the question ends at its time limit,
// or at once when it is stopped (the launcher ending must not wait for it).
TEST(ConnectorClient, SilentListenerEndsAtTheTimeLimitOrTheStop) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
    const unsigned short port = silent.local_endpoint().port();

    const auto started = std::chrono::steady_clock::now();
    try {
        ask_connector("GET", "/diagnostics", port, 300ms);
        FAIL() << "an answer came from a listener that sends none";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "The connector did not answer in time");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

    std::stop_source stop;
    auto question =
        std::async(std::launch::async, [&] { return read_running_state(port, stop.get_token()); });
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
    ASSERT_EQ(question.wait_for(5s), std::future_status::ready) << "the stop didn't cut it short";
    EXPECT_EQ(question.get(), std::nullopt);
}

}  // namespace
}  // namespace quillbarrow::tray
