#pragma once

// What the request handlers and the worker use from the outside world. main wires the real
// ones; tests wire temporary directories and fakes.

#include <string>

#include "cloud/http_client.hpp"
#include "config/config.hpp"
#include "monitor/monitor.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow {

struct Services {
    const config::ConfigFile& config;
    printing::PrinterAccess& printers;
    cloud::HttpClient& http;
    std::string system_name;  // "Windows" on Windows, the kernel's name elsewhere
    // The log, cloud health and print records; none in tests that don't look at them.
    monitor::Monitor* monitor = nullptr;
};

}  // namespace quillbarrow
