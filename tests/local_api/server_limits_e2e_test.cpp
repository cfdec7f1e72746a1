// The built connector's server under pressure, as a black box: thousands of idle connections
// under a descriptor limit of 1024, the threads an idle connector wakes before and after a
// burst of requests, the connection cap that the descriptor limit sets, and a burst of printer
// listings that share one lpstat run.

#include <poll.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "json/value.hpp"
#include "support/connector_process.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;

// ThreadSanitizer's runtime keeps helper threads of its own in the connector, which wake when
// they see fit, and its build of the connector looks for a stop request once a second.
#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

std::size_t thread_count(pid_t pid) {
    std::error_code ignored;
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored),
        std::filesystem::directory_iterator()));
}

// How often each of the process's threads has been switched to so far, by thread id.
std::map<std::string, long> wake_ups(pid_t pid) {
    std::map<std::string, long> counts;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::istringstream status(read_file(task.path() / "status"));
        long total = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
        counts[task.path().filename().string()] = total;
    }
    return counts;
}

// The threads that woke during `window`, with how often.
std::map<std::string, long> threads_woken_during(pid_t pid, std::chrono::milliseconds window) {
    const std::map<std::string, long> before = wake_ups(pid);
    std::this_thread::sleep_for(window);
    std::map<std::string, long> woken;
    for (const auto& [thread, count] : wake_ups(pid)) {
        const auto earlier = before.find(thread);
        const long since = count - (earlier == before.end() ? 0 : earlier->second);
        if (since > 0) woken[thread] = since;
    }
    return woken;
}

std::string describe(const std::map<std::string, long>& woken) {
    std::string text;
    for (const auto& [thread, count] : woken) {
        text += "thread " + thread + ": " + std::to_string(count) + " wake-ups; ";
    }
    return text;
}

struct DescriptorLimit {
    rlim_t soft;
    rlim_t hard;
};

// The soft and hard limit on the "Max open files" line of /proc/PID/limits, as "soft/hard".
std::string descriptor_limits_of(pid_t pid) {
    std::istringstream limits(read_file("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string_view("Max open files").size()));
        std::string soft;
        std::string hard;
        fields >> soft >> hard;
        return soft + "/" + hard;
    }
    return "none";
}

// The connector's connections: its distinct sockets but the listener, which each event loop
// holds a duplicate of.
std::size_t connections_held(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets.empty() ? 0 : sockets.size() - 1;
}

// This test's connections that the server has closed: it never answers one that sent nothing,
// so anything to read is the end of the stream.
std::size_t closed_by_server(std::vector<boost::asio::ip::tcp::socket>& sockets) {
    std::vector<pollfd> polled;
    for (auto& socket : sockets) polled.push_back({socket.native_handle(), POLLIN | POLLRDHUP, 0});
    if (::poll(polled.data(), polled.size(), 0) < 0) return 0;
    return static_cast<std::size_t>(std::count_if(polled.begin(), polled.end(),
                                                  [](const pollfd& p) { return p.revents != 0; }));
}

// The printers that a /status answer lists.
std::vector<std::string> listed_printers(const HttpReply& reply) {
    std::vector<std::string> names;
    const json::Value body = json::parse(reply.body);
    if (const json::Value* printers = body.find("printers")) {
        for (const json::Value& name : printers->as_array()) names.push_back(name.as_string());
    }
    return names;
}

class ServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(home / "bin");
        write_script(home / "bin" / "lpstat",
                     "[ \"$1\" = -e ] && echo Counter || echo 'printer Counter is idle.'\n");
    }

    // The connector, started through a shell that first sets its descriptor limit when one is
    // given.
    std::unique_ptr<ConnectorProcess> start(
        std::optional<DescriptorLimit> descriptor_limit = std::nullopt) {
        std::filesystem::path executable = QUILLBARROW_CONNECTOR_EXE;
        if (descriptor_limit) {
            executable = home / "limited-connector";
            // The soft limit first: it may not exceed the hard one at any step.
            write_script(executable, "ulimit -Sn " + std::to_string(descriptor_limit->soft) +
                                         " && ulimit -Hn " +
                                         std::to_string(descriptor_limit->hard) +
                                         " || exit 99\nexec '" + QUILLBARROW_CONNECTOR_EXE + "'\n");
        }
        auto connector = std::make_unique<ConnectorProcess>(
            std::vector<std::string>{"HOME=" + home.path().string(),
                                     "PATH=" + path_with(home / "bin"),
                                     "CUPS_SERVER=" + (home / "no-scheduler.sock").string()},
            home / "connector.out", home / "connector.err", executable);
        const std::string banner = connector->wait_for_output_lines(2);
        EXPECT_NE(banner.find("running on"), std::string::npos) << banner;
        return connector;
    }

    TempDir home;
};

// Standard error holds the log's line for the start and nothing else: nothing failed.
void expect_only_the_start_logged(const ConnectorProcess& connector) {
    const std::string errors = connector.standard_error();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(" started "), std::string::npos) << errors;
}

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

    auto connector = start(DescriptorLimit{1024, 1024});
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
    // No handler threads: /health needs none, and the event loops were there already.
    EXPECT_EQ(thread_count(connector->pid()), idle_threads);
    idle.clear();
    EXPECT_EQ(get(8765, "/health").status, 200);
    expect_only_the_start_logged(*connector);
}

TEST_F(ServerLimitsTest, AnIdleConnectorWakesOnlyItsWorkerBeforeAndAfterABurst) {
    auto connector = start();
    // The event loops sleep in the system's wait for sockets, the main thread in its wait for a
    // stop request; only the unpaired worker's 2 s cycle wakes a thread.
    constexpr auto WINDOW = 3000ms;
    constexpr long WORKER_WAKE_UPS = 3;  // a cycle every 2 s, a spare for the window's edges
    auto expect_only_the_worker_wakes = [&](const char* when) {
        if (UNDER_THREAD_SANITIZER) return;
        const std::map<std::string, long> woken = threads_woken_during(connector->pid(), WINDOW);
        EXPECT_LE(woken.size(), 1u) << when << ": " << describe(woken);
        for (const auto& [thread, count] : woken) {
            EXPECT_LE(count, WORKER_WAKE_UPS) << when << ": " << describe(woken);
        }
    };
    std::this_thread::sleep_for(500ms);  // past the threads' own start
    const std::size_t idle_threads = thread_count(connector->pid());
    expect_only_the_worker_wakes("idle");

    // A burst of requests that list printers, which run on handler threads.
    std::vector<std::future<int>> replies;
    for (int i = 0; i < 40; ++i) {
        replies.push_back(
            std::async(std::launch::async, [] { return get(8765, "/status").status; }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), 200);

    // Idle handler threads end on their own after a few seconds.
    EXPECT_TRUE(eventually([&] { return thread_count(connector->pid()) <= idle_threads; }))
        << thread_count(connector->pid()) << " threads, " << idle_threads << " before the burst";
    expect_only_the_worker_wakes("after the burst");
    expect_only_the_start_logged(*connector);
}

TEST_F(ServerLimitsTest, TheDescriptorLimitIsRaisedAndTheConnectionCapKeepsAReserveBelowIt) {
    struct Case {
        DescriptorLimit limit;
        const char* limits_seen;  // the connector's own, once it runs
        std::size_t idle_connections;
        std::size_t held_open;  // by the server once it has taken them all
    };
    const std::vector<Case> cases = {
        // Raised to the hard limit, the cap admits far more than the soft limit would.
        {{256, 4096}, "4096/4096", 400, 400},
        // Already at the hard limit: a quarter stays free for files and child processes, and
        // the idlest connections beyond the cap are closed.
        {{1024, 1024}, "1024/1024", 1000, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("soft " + std::to_string(c.limit.soft) + ", hard " +
                     std::to_string(c.limit.hard));
        // The connector's hard limit can only be lowered from this process's, and this
        // process's end of each connection needs a descriptor too.
        if (!allow_descriptors(std::max<rlim_t>(c.limit.hard, c.idle_connections + 64))) {
            GTEST_SKIP() << "the hard descriptor limit is too low for this test";
        }
        auto connector = start(c.limit);
        EXPECT_EQ(descriptor_limits_of(connector->pid()), c.limits_seen);

        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> idle;
        for (std::size_t i = 0; i < c.idle_connections; ++i) {
            idle.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), 8765});
        }
        // Once every connection is either held by the server or closed by it, and the evictions
        // decided have been made.
        std::size_t held = 0;
        std::size_t closed = 0;
        const bool settled = eventually([&] {
            held = connections_held(connector->pid());
            closed = closed_by_server(idle);
            return held + closed == c.idle_connections && held <= c.held_open;
        });
        EXPECT_TRUE(settled) << held << " held, " << closed << " closed";
        EXPECT_EQ(held, c.held_open);
        EXPECT_EQ(closed, c.idle_connections - c.held_open);

        // A request still gets its answer, at the cap too: an idle connection makes room.
        EXPECT_EQ(get(8765, "/health").status, 200);
        EXPECT_TRUE(connector->running());
        expect_only_the_start_logged(*connector);
    }
}

// A local program's crowd of complete requests that each wait for printer discovery, whose
// lpstat takes half a second a call: the handlers and their queue fill, every request beyond them
// is answered 503 at once (none is closed unanswered), and the page's /health and /quick-print are
// still served meanwhile.
TEST_F(ServerLimitsTest, ACrowdOfSlowListingsIsAnswered503BeyondTheQueueAndThePageStillPrints) {
    constexpr int CROWD = 1200;
    if (!allow_descriptors(CROWD + 256)) GTEST_SKIP() << "the hard descriptor limit is too low";
    write_script(home / "bin" / "lpstat", R"(sleep 0.5
case "$*" in
    -p) echo 'printer Counter is idle.' ;;
    -e) echo Counter ;;
esac
)");
    write_script(home / "bin" / "lp",
                 "cat > /dev/null\necho 'request id is Counter-1 (1 file(s))'\n");
    const std::filesystem::path app_dir = home / ".config" / "quillbarrow" / "printer-connector";
    std::filesystem::create_directories(app_dir);
    write_file(app_dir / "config.json", R"({"quick_printer_name": "Counter"})");
    auto connector = start();

    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> crowd;
    const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < CROWD; ++i) {
        auto& socket = crowd.emplace_back(io);
        socket.connect({boost::asio::ip::address_v4::loopback(), 8765});
        boost::asio::write(socket, boost::asio::buffer(request));
    }

    EXPECT_EQ(get(8765, "/health").status, 200);
    const HttpReply printed =
        post(8765, "/quick-print", R"({"items": []})", {{"Origin", build::ALLOWED_ORIGIN}});
    EXPECT_EQ(printed.status, 200) << printed.raw;

    int listed = 0;
    int busy = 0;
    for (auto& socket : crowd) {
        std::string answer;
        boost::system::error_code ec;
        boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
        ASSERT_EQ(ec, boost::asio::error::eof) << ec.message();
        ASSERT_FALSE(answer.empty()) << "a request was closed without an answer";
        const HttpReply reply = parse_reply(answer);
        if (reply.status == 200) {
            ++listed;
            continue;
        }
        ASSERT_EQ(reply.status, 503) << reply.raw;
        EXPECT_EQ(reply.body,
                  R"({"success": false, "message": "The connector is busy; try again"})");
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), build::ALLOWED_ORIGIN);
        ++busy;
    }
    // Three quarters of the 256 handler threads (the rest stay free for other endpoints) and
    // the 512 places in their queue. A slow machine that sends the crowd over more than a
    // second lets a few more in.
    EXPECT_EQ(listed + busy, CROWD);
    EXPECT_GE(listed, 192 + 512);
    EXPECT_GT(busy, 0);
    EXPECT_TRUE(connector->running());
    EXPECT_THAT(get(8765, "/jobs").body, ::testing::HasSubstr(R"("source": "quick")"));
    // No request failed, nor the print.
    EXPECT_THAT(connector->standard_error(), ::testing::Not(::testing::HasSubstr("failed")));
}

TEST_F(ServerLimitsTest, ConcurrentListingsShareAnLpstatRunAndALaterOneStartsAFreshRun) {
    // Each run logs itself, takes a second and lists one printer named after its number; the
    // destinations listing that follows it in the same discovery names the same printer.
    const std::filesystem::path runs_log = home / "lpstat-runs";
    write_script(home / "bin" / "lpstat",
                 "log='" + runs_log.string() + "'\n" + R"script(if [ "$*" = -e ]; then
    echo "Run$(($(wc -l < "$log")))"
    exit 0
fi
[ "$*" = -p ] || exit 0
echo run >> "$log"
run=$(($(wc -l < "$log")))
sleep 1
echo "printer Run$run is idle."
)script");
    auto runs = [&] {
        const std::string lines =
            std::filesystem::exists(runs_log) ? read_file(runs_log) : std::string();
        return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    };
    auto connector = start();

    constexpr int REQUESTS = 16;
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < REQUESTS; ++i) {
        replies.push_back(std::async(std::launch::async, [] { return get(8765, "/status"); }));
    }
    std::vector<std::vector<std::string>> listed;
    for (auto& reply : replies) {
        const HttpReply answer = reply.get();
        ASSERT_EQ(answer.status, 200) << answer.raw;
        listed.push_back(listed_printers(answer));
    }
    // Requests that arrive while a run is under way wait for it; a slow machine may spread
    // them over a few runs, never one each.
    const int burst_runs = runs();
    EXPECT_GE(burst_runs, 1);
    EXPECT_LE(burst_runs, REQUESTS / 4);
    std::set<std::string> burst_lists;
    for (int run = 1; run <= burst_runs; ++run) burst_lists.insert("Run" + std::to_string(run));
    for (const auto& printers : listed) {
        ASSERT_EQ(printers.size(), 1u);
        EXPECT_TRUE(burst_lists.contains(printers[0])) << printers[0];
    }

    // Every run has ended: the next request must start its own, not get an old list.
    EXPECT_EQ(listed_printers(get(8765, "/status")),
              std::vector<std::string>{"Run" + std::to_string(burst_runs + 1)});
    EXPECT_EQ(runs(), burst_runs + 1);
    expect_only_the_start_logged(*connector);
}

}  // namespace
}  // namespace quillbarrow::testing
