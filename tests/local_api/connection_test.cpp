// The connection unit alone, without the server: one event loop of the test's own accepts on a
// loopback listener and hands each connection to Connections, which keeps to a small cap.

#include "local_api/connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "build_config.hpp"
#include "support/eventually.hpp"
#include "support/fake_services.hpp"
#include "support/http_test_client.hpp"

namespace quillbarrow::local_api {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
namespace t = quillbarrow::testing;

const std::string BUSY = R"({"success": false, "message": "The connector is busy; try again"})";

// A loop that admits every connection it accepts, on a thread of its own.
class ConnectionsTest : public ::testing::Test {
protected:
    ConnectionsTest() {
        connections.set_local_port(acceptor.local_endpoint().port());
        accept();
        loop = std::thread([this] { io.run(); });
    }
    ~ConnectionsTest() override {
        asio::post(io, [this] {
            acceptor.close();
            connections.close_idle();
        });
        loop.join();
        pool.stop();
    }

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) return;
            const tcp::endpoint peer = socket.remote_endpoint();
            connections.admit(std::move(socket), peer);
            ++admitted;
            accept();
        });
    }

    // Opens a connection and waits until the loop has admitted it.
    std::unique_ptr<t::TestConnection> connect() {
        const int before = admitted;
        auto connection = std::make_unique<t::TestConnection>(port());
        EXPECT_TRUE(t::eventually([&] { return admitted == before + 1; }));
        return connection;
    }

    unsigned short port() const { return acceptor.local_endpoint().port(); }

    t::FakeServices fakes;
    Router router = default_router();
    LocalHandler handler{router, fakes.services};
    HandlerPool pool{4, 16, 1s};
    ConnectionPlaces places{2};
    asio::io_context io;
    Connections connections{io, handler, pool, ConnectionLimits{}, places};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::atomic<int> admitted{0};
    std::thread loop;
};

TEST_F(ConnectionsTest, AnswersARequestAndGivesItsPlaceBack) {
    const auto reply = t::get(port(), "/health");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(t::eventually([&] { return places.taken == 0u; }));
}

TEST_F(ConnectionsTest, PastTheCapTheIdlestGoesSilentlyOrWith503IfItSentSomething) {
    auto silent = connect();
    auto partial = connect();
    partial->send("GET /heal");
    std::this_thread::sleep_for(50ms);  // read by the loop: the most recently active now
    EXPECT_EQ(places.taken, 2u);

    // A third: the connection idle longest, which sent nothing, goes without an answer.
    auto third = connect();
    EXPECT_EQ(silent->read_to_end(), "");
    EXPECT_FALSE(partial->closed_by_server_within(50ms));

    // A fourth: the next idlest sent part of its request, and reads why it goes.
    auto fourth = connect();
    const auto busy = t::parse_reply(partial->read_to_end());
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, BUSY);
    EXPECT_EQ(busy.header("Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);
    EXPECT_EQ(places.taken, 2u);

    // The two admitted last are served.
    third->send(t::format_request(port(), "GET", "/health"));
    fourth->send(t::format_request(port(), "GET", "/health"));
    EXPECT_EQ(t::parse_reply(third->read_to_end()).status, 200);
    EXPECT_EQ(t::parse_reply(fourth->read_to_end()).status, 200);
}

}  // namespace
}  // namespace quillbarrow::local_api
