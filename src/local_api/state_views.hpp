#pragma once

// What GET /printers, /jobs, /diagnostics and the status page at / show, read once per
// request, and its two forms: JSON for the page's developers, HTML for the shop.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "local_api/http.hpp"
#include "monitor/cloud_health.hpp"
#include "monitor/job_journal.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/printers.hpp"
#include "printing/transport/tcp_printers.hpp"
#include "services.hpp"

namespace quillbarrow::local_api {

struct PrinterView {
    printing::PrinterState state;
    bool main = false;
    bool quick = false;
    printing::TextMode text = printing::TextMode::ascii;  // from the printer's settings
};

struct Diagnostics {
    std::string version;
    std::int64_t uptime_seconds = 0;
    std::string platform;
    std::string config_path;
    std::string config_state;    // "missing", "object", "not an object", "unreadable"
    std::string config_problem;  // why it didn't read as an object; "" when it did
    std::optional<std::string> config_kept_copy;  // the newest copy of an unreadable file
    std::optional<std::string> log_path;
    bool paired = false;
    std::optional<std::string> server_url;  // none when unpaired or not a usable address
    monitor::CloudHealth::Snapshot cloud;
};

struct StatusView {
    Diagnostics diagnostics;
    std::optional<std::string> main_printer;
    std::optional<std::string> quick_printer;
    std::vector<PrinterView> printers;
    std::vector<monitor::JobRecord> jobs;  // newest first
};

// Reads the configuration once, and the health record; never fails.
Diagnostics read_diagnostics(Services& services);
// The printers with their state, in discovery order, marked main and quick and given their text
// mode from `config`.
std::vector<PrinterView> read_printers(Services& services, const json::Object& config);
// The monitor's latest job records; none without a monitor.
std::vector<monitor::JobRecord> read_jobs(Services& services);
StatusView read_status(Services& services);

json::Array printers_json(const std::vector<PrinterView>& printers);
json::Array jobs_json(const std::vector<monitor::JobRecord>& jobs);
// {"success": true, "version": ..., ...}
json::Object diagnostics_json(const Diagnostics& diagnostics);

// The whole HTML page, self-contained; every text from outside is escaped.
std::string status_page_html(const StatusView& view);

// The fields of the network printer form, as typed.
struct NetworkPrinterForm {
    std::string name;
    std::string host;
    std::string port = "9100";
    bool drawer = false;
};

// The network printers' page at GET /network-printers: the printers the configuration lists,
// a button to remove each, and the form that adds or replaces one. It doesn't reload itself, so
// what is typed in it stays. `failure` and `typed` show a failed post again: why it failed, over
// the form as it was sent.
std::string network_printers_page_html(const std::vector<printing::NetworkPrinter>& printers,
                                       std::string_view failure = {},
                                       const NetworkPrinterForm& typed = {});

// The small page a form post from the status page gets when it fails: what was not done, why,
// and the way back.
std::string form_failure_html(std::string_view what_failed, std::string_view message);

// The headers of the connector's HTML pages: the Content-Security-Policy forbids scripts,
// frames and every resource, allowing only the page's own inline style and forms that post
// back to the connector itself.
inline constexpr const char* STATUS_PAGE_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// An HTML page with those headers. Its Referrer-Policy is same-origin: under no-referrer a
// browser sends "Origin: null" with a form post, and the settings endpoints need the real one.
Response html_page_response(int status, std::string html);

}  // namespace quillbarrow::local_api
