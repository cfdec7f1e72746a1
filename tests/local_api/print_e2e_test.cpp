// The built connector as a black box: it runs with its own HOME and a PATH that holds only the
// fake CUPS tools, a printer is selected through the API, and a test print reaches lp, or a
// network printer added through the API.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/escpos_status.hpp"
#include "support/connector_process.hpp"
#include "support/escpos_printer_simulator.hpp"
#include "support/fake_cups.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

constexpr unsigned short CONNECTOR_PORT = 8765;

bool health_answers() {
    try {
        return get(CONNECTOR_PORT, "/health").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

// Ready once the banner is out, or once /health answers while our process still runs (a
// connector that can't bind the port exits at once).
void wait_until_ready(ConnectorProcess& connector, const std::filesystem::path& output) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(connector.running()) << "the connector exited:\n" << read_file(output);
        if (read_file(output).find("running on http://127.0.0.1:8765\n") != std::string::npos)
            return;
        if (health_answers()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(connector.running()) << "port 8765 is held by another process";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the connector did not start listening on port 8765";
}

// The bytes of the connector's test receipt.
std::string test_receipt() {
    return printing::escpos_receipt(
        json::parse(R"({"shop_name": "Quillbarrow", "bill_id": "TEST", )"
                    R"("items": [{"name": "Printer Test", "qty": 1, "price": 0}], "total": 0})"));
}

// An empty file at `path`, for the connector's standard output.
std::filesystem::path empty_file(std::filesystem::path path) {
    write_file(path, "");
    return path;
}

// The built connector in a HOME of its own, with only the fake CUPS tools on its PATH.
struct ConnectorWithFakeCups {
    explicit ConnectorWithFakeCups(const std::vector<std::string>& printers) : cups(printers) {}

    FakeCups cups;
    TempDir home;
    const std::filesystem::path output = empty_file(home / "stdout.txt");
    ConnectorProcess process{
        {"HOME=" + home.path().string(), "PATH=" + cups.path(), "CUPS_SERVER=" + cups.server()},
        output};
};

TEST(ConnectorPrinting, SelectedPrinterReceivesTheTestReceipt) {
    ConnectorWithFakeCups connector{{"Counter", "Kitchen-58"}};
    wait_until_ready(connector.process, connector.output);
    if (HasFatalFailure()) return;

    HttpReply selected = post(CONNECTOR_PORT, "/select-printer", R"({"printer_name": "Counter"})");
    EXPECT_EQ(selected.status, 200);
    EXPECT_EQ(selected.body, R"({"success": true, "printer": "Counter"})");

    HttpReply printed = post(CONNECTOR_PORT, "/test-print", "");
    EXPECT_EQ(printed.status, 200);
    EXPECT_EQ(printed.body, R"({"success": true, "printer": "Counter"})");

    std::vector<LpCall> calls = connector.cups.lp_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-d", "Counter", "-o", "raw"}));
    EXPECT_EQ(calls[0].input, test_receipt());

    const auto config_file = connector.home / ".config/quillbarrow/printer-connector/config.json";
    EXPECT_EQ(read_file(config_file), "{\n  \"printer_name\": \"Counter\"\n}");
}

TEST(ConnectorPrinting, ANetworkPrinterAddedThroughTheApiReceivesTheTestReceipt) {
    EscposPrinterSimulator printer;
    ConnectorWithFakeCups connector{{"Counter"}};
    wait_until_ready(connector.process, connector.output);
    if (HasFatalFailure()) return;

    const std::string added_body =
        R"({"name": "Bar", "host": "127.0.0.1", "port": )" + std::to_string(printer.port()) + "}";
    HttpReply added = post(CONNECTOR_PORT, "/network-printers", added_body);
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.body, R"({"success": true, "name": "Bar", "host": "127.0.0.1", "port": )" +
                              std::to_string(printer.port()) + R"(, "drawer": false})");
    EXPECT_EQ(post(CONNECTOR_PORT, "/select-printer", R"({"printer_name": "Bar"})").status, 200);
    HttpReply printed = post(CONNECTOR_PORT, "/test-print", "");
    EXPECT_EQ(printed.body, R"({"success": true, "printer": "Bar"})");

    const std::string requests(printing::escpos_status::REQUESTS);
    ASSERT_EQ(printer.connection_count(), 1u);
    EXPECT_TRUE(printer.connections()[0] == requests + test_receipt() + requests);
    EXPECT_TRUE(connector.cups.lp_calls().empty());
    const std::string listed = get(CONNECTOR_PORT, "/printers").body;
    EXPECT_NE(listed.find(R"({"name": "Bar", "state": "ready")"), std::string::npos) << listed;
}

}  // namespace
}  // namespace quillbarrow::testing
