// The built connector as a black box: its banner, GET /health on the fixed port, a second
// instance that can't bind, a clean stop on SIGINT and SIGTERM, and the log's line for each
// start, stop and failed start. It runs with its own HOME and a fake lpstat first on PATH, so no
// real configuration or printer is touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "json/value.hpp"
#include "platform/file_descriptor.hpp"
#include "support/bridge_service.hpp"
#include "support/connector_process.hpp"
#include "support/fake_cups.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// One run of the connector with stdout and stderr in files under `home`, and no scheduler.
ConnectorProcess start_connector(const TempDir& home, const std::string& name) {
    return ConnectorProcess({"HOME=" + home.path().string(), "PATH=" + path_with(home / "bin"),
                             "CUPS_SERVER=" + (home / "no-scheduler.sock").string()},
                            home / (name + ".out"), home / (name + ".err"));
}

// Polls `condition` for up to 20 seconds.
template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Each line of a log without its time stamp ("started ..."); a line without one stays whole,
// so that it shows in a failure.
std::vector<std::string> events_of(const std::string& log) {
    std::vector<std::string> events;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        events.push_back(line.size() > 21 && is_utc_time(line.substr(0, 20)) && line[20] == ' '
                             ? line.substr(21)
                             : line);
        start = end + 1;
    }
    return events;
}

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(home / "bin");
        write_script(home / "bin" / "lpstat", "exit 0\n");
    }

    std::filesystem::path app_dir() const {
        return home / ".config" / "quillbarrow" / "printer-connector";
    }
    std::string started_line() const {
        return "started Quillbarrow Printer Connector 0.1.0 on http://127.0.0.1:8765, "
               "configuration " +
               (app_dir() / "config.json").string();
    }
    std::vector<std::string> log_file() const {
        return events_of(read_file(app_dir() / "connector.log"));
    }

    TempDir home;
};

TEST_F(ConnectorTest, PrintsTheBannerAndServesHealth) {
    ConnectorProcess connector = start_connector(home, "first");

    const std::string config_path =
        (home / ".config" / "quillbarrow" / "printer-connector" / "config.json").string();
    EXPECT_EQ(connector.wait_for_output_lines(2),
              "Quillbarrow Printer Connector running on http://127.0.0.1:8765\n"
              "Config: " +
                  config_path + "\n");

    const auto reply = get(8765, "/health");
    EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(
        reply.body,
        R"({"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"})");
    EXPECT_FALSE(connector.wait_for_exit(0ms));
    // Standard error carries the log: its start, and nothing else.
    EXPECT_THAT(events_of(connector.standard_error()), ElementsAre(started_line()));
    EXPECT_THAT(log_file(), ElementsAre(started_line()));
}

TEST_F(ConnectorTest, SecondInstanceFailsToBind) {
    ConnectorProcess first = start_connector(home, "first");
    const std::string banner = first.wait_for_output_lines(2);
    ASSERT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << banner;

    ConnectorProcess second = start_connector(home, "second");
    const auto status = second.wait_for_exit(20s);
    ASSERT_TRUE(status) << "the second instance kept running";
    EXPECT_EQ(*status, 1);
    // The reason in words, which a shop's IT person can act on, and the system's text.
    const std::string failure =
        "start-failed Cannot listen on 127.0.0.1:8765 because another program already listens "
        "there, perhaps a connector that is already running (Address already in use)";
    EXPECT_THAT(events_of(second.standard_error()), ElementsAre(failure));
    EXPECT_EQ(second.wait_for_output_lines(0), "");
    // Both write to the one log beside the configuration.
    EXPECT_THAT(log_file(), ElementsAre(started_line(), failure));

    EXPECT_EQ(get(8765, "/health").status, 200);
}

class ConnectorStop : public ConnectorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConnectorStop, EndsWithStatusZeroAndFreesThePort) {
    ConnectorProcess connector = start_connector(home, "first");
    const std::string banner = connector.wait_for_output_lines(2);
    ASSERT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << banner;
    ASSERT_EQ(get(8765, "/health").status, 200);

    connector.send_signal(GetParam());
    EXPECT_EQ(connector.wait_for_exit(20s), 0);
    EXPECT_THAT(events_of(connector.standard_error()),
                ElementsAre(started_line(), StartsWith("stopped on request, after ")));

    ConnectorProcess next = start_connector(home, "next");
    const std::string next_banner = next.wait_for_output_lines(2);
    ASSERT_EQ(std::count(next_banner.begin(), next_banner.end(), '\n'), 2)
        << next_banner << next.standard_error();
    EXPECT_EQ(get(8765, "/health").status, 200);
    // The restart shows in the log.
    EXPECT_THAT(log_file(), ElementsAre(started_line(), StartsWith("stopped on request, after "),
                                        started_line()));
}

TEST_F(ConnectorTest, StopLetsTheWorkerFinishTheJobItHolds) {
    FakeCups cups{{"Front"}};
    cups.hold_lp();
    BridgeService service;
    config::save_config(config::ConfigFile(home / ".config" / "quillbarrow" / "printer-connector"),
                        {{"server_url", service.base_url()},
                         {"bridge_id", "b-1"},
                         {"token", "t-1"},
                         {"printer_name", "Front"}});
    service.add_job(json::Object{{"id", 5},
                                 {"claim_token", "claim-5"},
                                 {"receipt", json::Object{{"shop_name", "Corner Shop"}}}});
    ConnectorProcess connector(
        {"HOME=" + home.path().string(), "PATH=" + cups.path(), "CUPS_SERVER=" + cups.server()},
        home / "held.out", home / "held.err");
    ASSERT_TRUE(wait_until([&] { return !cups.lp_calls().empty(); })) << "the job never printed";

    connector.send_signal(SIGTERM);
    EXPECT_FALSE(connector.wait_for_exit(500ms)) << "ended with the job still at the printer";
    cups.release_lp();
    EXPECT_EQ(connector.wait_for_exit(20s), 0);
    const auto reports = service.requests_to("/api/print-bridge/jobs/5/complete");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].json(), json::parse(R"({"claim_token": "claim-5", "success": true})"));
}

// Standard error through `| tee` or a supervisor whose reader has gone: each log line then
// writes into a pipe without a reader, which must cost the line on standard error and nothing
// else.
TEST_F(ConnectorTest, StandardErrorOnAPipeWithoutAReaderEndsNothing) {
    FakeCups cups{{"Front"}};
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::FileDescriptor read_end(fds[0]);
    platform::FileDescriptor write_end(fds[1]);
    ConnectorProcess connector({"HOME=" + home.path().string(), "PATH=" + cups.path()},
                               home / "piped.out", write_end.get());
    write_end.close();
    read_end.close();
    const std::string banner = connector.wait_for_output_lines(2);
    ASSERT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << banner;

    ASSERT_EQ(post(8765, "/select-printer", R"({"printer_name": "Front"})").status, 200);
    // A refused print has its line at once.
    cups.fail_lp("lp: Front is on fire");
    ASSERT_EQ(post(8765, "/test-print", "").status, 400);
    const auto log_file = home / ".config" / "quillbarrow" / "printer-connector" / "connector.log";
    const auto logged = [&] {
        return std::filesystem::exists(log_file) &&
               read_file(log_file).find(
                   " print-failed job 1 (test) on \"Front\", printer failure: lp: Front is on "
                   "fire\n") != std::string::npos;
    };
    wait_until([&] { return logged() || !connector.running(); });
    ASSERT_TRUE(connector.running()) << "ended with status " << *connector.wait_for_exit(0ms);
    EXPECT_TRUE(logged()) << (std::filesystem::exists(log_file) ? read_file(log_file) : "no log");
    EXPECT_EQ(get(8765, "/health").status, 200);
}

// A service that answers pairing with a 10 MiB error: the page, the diagnostics and both log
// files get about a kilobyte of it.
TEST_F(ConnectorTest, AServiceErrorOfTenMebibytesStaysBoundedEverywhere) {
    BridgeService service;
    service.answer_ticket(
        json::Object{{"success", false}, {"error", std::string(10 * 1024 * 1024, 'e')}});
    ConnectorProcess connector = start_connector(home, "first");
    const std::string banner = connector.wait_for_output_lines(2);
    ASSERT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << banner;

    const std::string body =
        json::write_compact(json::Object{{"ticket", "T-1"}, {"server_url", service.base_url()}});
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto reply = post(8765, "/connect", body);
        ASSERT_EQ(reply.status, 400);
        const std::string message = json::parse(reply.body).find("message")->as_string();
        EXPECT_EQ(message, std::string(1021, 'e') + "\xE2\x80\xA6");
    }
    const auto diagnostics = get(8765, "/diagnostics");
    EXPECT_LT(diagnostics.body.size(), 4096u);
    EXPECT_EQ(json::parse(diagnostics.body).find("last_failure")->as_string().size(), 1024u);

    const auto app_dir = home / ".config" / "quillbarrow" / "printer-connector";
    const std::string log = read_file(app_dir / "connector.log");
    std::size_t failures = 0;
    for (std::size_t at = log.find(" pairing-failed "); at != std::string::npos;
         at = log.find(" pairing-failed ", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, 3u) << log.substr(0, 200);
    EXPECT_LT(log.size(), 4 * 1200u);
    EXPECT_FALSE(std::filesystem::exists(app_dir / "connector.log.1"));
    EXPECT_EQ(connector.standard_error(), log);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConnectorStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signal_info) {
                             return signal_info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

}  // namespace
}  // namespace quillbarrow::testing
