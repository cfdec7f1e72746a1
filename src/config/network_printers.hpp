#pragma once

// The network receipt printers that the connector prints to itself, kept under
// "network_printers" in the configuration: an array of objects such as {"name": "Kitchen",
// "host": "192.0.2.10", "port": 9100}, with "drawer": true when a cash drawer hangs on the
// printer. Read afresh for every request, like every setting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "printing/transport/tcp_printers.hpp"

namespace quillbarrow::config {

inline constexpr std::string_view NETWORK_PRINTERS_KEY = "network_printers";

// A port as the configuration and the API give it: an integer from 1 to 65535, else none.
std::optional<std::uint16_t> network_printer_port(const json::Value& value);

// The printers, in the configuration's order. An entry that can't be read (not an object, no
// name, a host that is neither an IP address nor a host name, a port outside 1 to 65535) is
// skipped, and so is a later entry of a name already listed. A missing port is 9100.
std::vector<printing::NetworkPrinter> network_printers(const json::Object& config);

// Adds the printer at the end, or puts it in place of the entry of the same name; every other
// entry, readable or not, stays as it is. A "network_printers" value that isn't an array is
// replaced.
void set_network_printer(json::Object& config, const printing::NetworkPrinter& printer);

// Removes every entry of that name; false when there was none.
bool remove_network_printer(json::Object& config, std::string_view name);

}  // namespace quillbarrow::config
