#pragma once

// Network receipt printers that the connector prints to itself, over TCP (port 9100 by
// default), with no system queue between: it asks the printer's real-time status
// (escpos_status.hpp) on the connection that prints, so a printer out of paper or with its
// cover open says so before a receipt is sent to it, and a receipt counts as printed only once
// the printer took every byte and answered without a fault afterwards.
//
// The printers come from a list that the maker passes in as a function, called anew for each
// request, so printing still reads no configuration. One connection at a time goes to each
// printer (many take no second one): prints wait their turn, and a state listing reports a
// printer that is printing as `printing` without connecting to it. A state is asked at most
// every `state_refresh`; listings in between answer what was last seen.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/host_lookup.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

inline constexpr std::uint16_t DEFAULT_NETWORK_PRINTER_PORT = 9100;

struct NetworkPrinter {
    std::string name;
    std::string host;  // an IP address or a host name (printer_host checks the syntax)
    std::uint16_t port = DEFAULT_NETWORK_PRINTER_PORT;
    bool drawer = false;  // a cash drawer hangs on the printer's drawer port
};

using NetworkPrinterList = std::function<std::vector<NetworkPrinter>()>;

struct TcpTimeouts {
    std::chrono::milliseconds connect{3000};        // a print's connection
    std::chrono::milliseconds answer{2000};         // a print's status answers, each exchange
    std::chrono::milliseconds write_stall{10000};   // a print's writes without progress
    std::chrono::milliseconds lookup{2000};         // a print's host name lookup
    std::chrono::milliseconds listing{1500};        // a listing's lookups, and then each
                                                    // printer's connection and answers
    std::chrono::milliseconds state_refresh{3000};  // how long a printer's state is reused
};

// The host as it is stored: `text` trimmed, an IPv6 address without its brackets. None when it
// is neither an IP address nor a host name (letters, digits and hyphens in dot-separated labels
// of at most 63, at most 253 in all, not all digits at the end). Only the syntax is checked:
// nothing is looked up.
std::optional<std::string> printer_host(std::string_view text);

// "HOST:PORT", with an IPv6 address in brackets.
std::string printer_address(const std::string& host, std::uint16_t port);

// Discovery lists the names in the list's order. print_raw sends the bytes unchanged; it fails
// with the printer's fault in words ("Out of paper"), or "No answer from HOST:PORT", before
// anything but the status requests is sent. A failure after the first byte of the receipt says
// how far it got. A successful print is a Submission marked printed, with the printer's
// warnings as its message ("Paper near end"). No page route: an A4 invoice is refused.
std::unique_ptr<PrinterAccess> make_tcp_printers(
    NetworkPrinterList list, TcpTimeouts timeouts = {},
    HostLookup::Resolve resolve = HostLookup::system_resolve);

}  // namespace quillbarrow::printing
