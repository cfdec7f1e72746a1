// The built connector's server under pressure, as a black box: thousands of idle connections
// under a descriptor limit of 1024, and the threads of an idle connector before and after a
// burst of requests.

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/connector_process.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;

// Main, the server's first event loop and the worker; the budget allows one more.
constexpr std::size_t IDLE_THREAD_BUDGET = 4;

std::size_t thread_count(pid_t pid) {
    std::error_code ignored;
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored),
        std::filesystem::directory_iterator()));
}

class ServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(home / "bin");
        write_script(home / "bin" / "lpstat", "echo 'printer Counter is idle.'\n");
    }

    // The connector, started through a shell that first sets its descriptor limit (soft and
    // hard) when one is given.
    std::unique_ptr<ConnectorProcess> start(std::optional<int> descriptor_limit = std::nullopt) {
        std::filesystem::path executable = QUILLBARROW_CONNECTOR_EXE;
        if (descriptor_limit) {
            executable = home / "limited-connector";
            const std::string limit = std::to_string(*descriptor_limit);
            write_script(executable, "ulimit -Sn " + limit + " && ulimit -Hn " + limit +
                                         " || exit 99\nexec '" + QUILLBARROW_CONNECTOR_EXE + "'\n");
        }
        auto connector = std::make_unique<ConnectorProcess>(
            std::vector<std::string>{"HOME=" + home.path().string(),
                                     "PATH=" + path_with(home / "bin")},
            home / "connector.out", home / "connector.err", executable);
        const std::string banner = connector->wait_for_output_lines(2);
        EXPECT_NE(banner.find("running on"), std::string::npos) << banner;
        return connector;
    }

    TempDir home;
};

TEST_F(ServerLimitsTest, KeepsAnsweringWithThousandsOfIdleConnectionsUnderALowDescriptorLimit) {
    // This test's own end of every connection needs a descriptor too.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 4000) {
        GTEST_SKIP() << "needs 4000 descriptors, the hard limit is " << limit.rlim_max;
    }
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(limit.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    auto connector = start(1024);
    const std::size_t idle_threads = thread_count(connector->pid());
    // Plain sockets of one I/O context: a descriptor each.
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 3000; ++i) {
        auto& socket = idle.emplace_back(io);
        socket.connect({boost::asio::ip::address_v4::loopback(), 8765});
        if (i % 2 == 0) boost::asio::write(socket, boost::asio::buffer("GET /heal", 9));
    }
    for (int i = 0; i < 20; ++i) {
        const auto reply = get(8765, "/health");
        ASSERT_EQ(reply.status, 200) << "request " << i;
    }
    EXPECT_TRUE(connector->running());
    // At most the other event loops beside the first, and no handler threads: /health needs
    // none.
    const std::size_t loops = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    EXPECT_LE(thread_count(connector->pid()), idle_threads + loops - 1);
    idle.clear();
    EXPECT_EQ(get(8765, "/health").status, 200);
    EXPECT_EQ(connector->standard_error(), "");
}

TEST_F(ServerLimitsTest, AnIdleConnectorHoldsFewThreadsBeforeAndAfterABurst) {
    auto connector = start();
    EXPECT_LE(thread_count(connector->pid()), IDLE_THREAD_BUDGET);

    // A burst of requests that list printers, which run on handler threads.
    std::vector<std::future<int>> replies;
    for (int i = 0; i < 40; ++i) {
        replies.push_back(
            std::async(std::launch::async, [] { return get(8765, "/status").status; }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), 200);

    // Idle handler threads and event loops end on their own after a few seconds.
    EXPECT_TRUE(eventually([&] { return thread_count(connector->pid()) <= IDLE_THREAD_BUDGET; }));
    EXPECT_EQ(connector->standard_error(), "");
}

}  // namespace
}  // namespace quillbarrow::testing
