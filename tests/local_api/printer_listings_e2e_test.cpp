// A burst of printer-state listings from a local program against the built connector, with a
// scheduler that takes its time to answer: listings that arrive while one is under way share
// it, so thousands of concurrent GET /printers ask the scheduler a handful of times, not once
// each, and every answer still lists the scheduler's queue.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/connector_process.hpp"
#include "support/delaying_relay.hpp"
#include "support/private_cupsd.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// One request on its own connection, and whatever came back before the connection ended.
struct Exchange {
    explicit Exchange(boost::asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    boost::asio::streambuf answer;
};

constexpr std::string_view REQUEST =
    "GET /printers HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nConnection: close\r\n\r\n";

// Sends every request at once and collects every answer, each up to the end of its connection;
// connections still open at `deadline` are cut.
std::vector<std::string> burst(int requests, std::chrono::seconds deadline) {
    boost::asio::io_context io;
    std::vector<std::unique_ptr<Exchange>> exchanges;
    std::size_t ended = 0;
    const auto end = [&ended](boost::system::error_code, std::size_t = 0) { ++ended; };
    const tcp::endpoint connector(boost::asio::ip::address_v4::loopback(), 8765);
    for (int i = 0; i < requests; ++i) {
        Exchange& exchange = *exchanges.emplace_back(std::make_unique<Exchange>(io));
        exchange.socket.async_connect(connector, [&, end](boost::system::error_code error) {
            if (error) return end(error);
            boost::asio::async_write(exchange.socket, boost::asio::buffer(REQUEST),
                                     [&, end](boost::system::error_code written, std::size_t) {
                                         if (written) return end(written);
                                         boost::asio::async_read(exchange.socket, exchange.answer,
                                                                 end);
                                     });
        });
    }
    const auto stop_at = std::chrono::steady_clock::now() + deadline;
    while (ended < exchanges.size() && std::chrono::steady_clock::now() < stop_at) {
        io.run_for(100ms);
    }
    std::vector<std::string> answers;
    for (auto& exchange : exchanges) {
        answers.emplace_back(std::istreambuf_iterator<char>(&exchange->answer),
                             std::istreambuf_iterator<char>());
    }
    return answers;
}

TEST(PrinterListings, AConcurrentBurstAsksTheSchedulerAHandfulOfTimes) {
    constexpr int REQUESTS = 4500;
    if (!allow_descriptors(REQUESTS + 512)) {
        GTEST_SKIP() << "needs " << REQUESTS + 512 << " descriptors";
    }
    PrivateCupsd cupsd;
    cupsd.add_raw_queue("Counter");
    // Each connection to the scheduler waits a quarter of a second, as a busy one would.
    DelayingRelay slow(cupsd.server(), 250ms);
    TempDir home;
    ConnectorProcess connector(
        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "CUPS_SERVER=" + slow.path()},
        home / "connector.out", home / "connector.err");
    ASSERT_NE(connector.wait_for_output_lines(2).find("running on"), std::string::npos)
        << connector.standard_error();

    const std::vector<std::string> answers = burst(REQUESTS, 120s);
    std::size_t listed = 0;
    std::size_t busy = 0;
    std::size_t other = 0;
    for (const std::string& answer : answers) {
        // "HTTP/1.0 200 OK": the code after the first space.
        const std::size_t space = answer.find(' ');
        const std::string status = space == std::string::npos ? "" : answer.substr(space + 1, 3);
        if (status == "200") {
            EXPECT_NE(answer.find(R"({"name": "Counter", "state": "ready")"), std::string::npos)
                << answer;
            ++listed;
        } else if (status == "503") {
            ++busy;  // a server that turns the excess away at once
        } else {
            ++other;
        }
    }
    const std::size_t listings = cupsd.ipp_requests("CUPS-Get-Printers");
    std::cout << listed << " listed, " << busy << " busy, " << other << " unanswered; " << listings
              << " listings\n";
    EXPECT_GT(listed, 0u);
    // One listing per run, each run serving every handler waiting for it: a few dozen at most
    // for thousands of requests, where one each would be 4,500.
    EXPECT_LE(listings, 40u) << listed << " listed, " << busy << " busy, " << other
                             << " unanswered";
    EXPECT_TRUE(connector.running());
}

}  // namespace
}  // namespace quillbarrow::testing
