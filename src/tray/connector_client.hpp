#pragma once

// The launcher's questions to the connector on this computer, over loopback HTTP as any program
// here may ask them (no Origin header: the connector serves such requests, as it serves curl).

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tray/tray_state.hpp"

namespace quillbarrow::tray {

struct ConnectorAnswer {
    int status = 0;
    json::Value body;  // the JSON answer; null when it wasn't JSON
};

// How long one question may take, connecting included. The connector answers its monitoring
// endpoints within a few seconds even when a printer is slow; a test print may take longer.
inline constexpr std::chrono::seconds QUESTION_TIME_LIMIT{10};
inline constexpr std::chrono::seconds PRINT_TIME_LIMIT{60};

// One request ("GET", "/diagnostics") to 127.0.0.1:port with an empty body. Throws
// std::runtime_error with the reason when nothing answers, the answer doesn't come within
// `time_limit`, it is larger than 4 MiB, or `stop` is requested meanwhile (which cuts it short).
ConnectorAnswer ask_connector(std::string_view method, std::string_view target, unsigned short port,
                              std::chrono::milliseconds time_limit = QUESTION_TIME_LIMIT,
                              std::stop_token stop = {});

// The icon's state of the connector that answers on `port`, from its /diagnostics, /printers
// and /jobs; none when it doesn't answer them.
std::optional<TrayState> read_running_state(unsigned short port, std::stop_token stop = {});

struct TestPrintOutcome {
    bool printed = false;
    std::string text;  // a sentence for a notification
};

// Prints the test page on the main printer (POST /test-print) and says how it went: "The test
// page went to "Receipt"." or "The test page was not printed: " and the connector's message.
TestPrintOutcome print_test_page(unsigned short port, std::stop_token stop = {});

}  // namespace quillbarrow::tray
