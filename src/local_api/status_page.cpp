// The status page at /: what a shop owner reads out to support, and each printer's text mode
// with a button to print a sample. No scripts and no resources of any kind; it reloads itself
// every few seconds, so its forms hold no state that a reload could lose: each is a button.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "config/printer_settings.hpp"
#include "error.hpp"
#include "local_api/state_views.hpp"
#include "text/time_text.hpp"

namespace quillbarrow::local_api {
namespace {

constexpr int REFRESH_SECONDS = 5;
constexpr std::size_t JOBS_SHOWN = 20;

constexpr std::string_view STYLE = R"(
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1d1d1f; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 .4em; }
h2 { font-size: 1.1em; margin: 1.4em 0 .4em; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: .3em .8em .3em 0; border-bottom: 1px solid #ddd;
         vertical-align: top; }
table.facts th { font-weight: normal; color: #555; }
.summary { font-size: 1.1em; padding: .5em .8em; border-radius: 4px; display: inline-block; }
.good { background: #e3f4e1; } .warn { background: #fff4d6; } .bad { background: #fbe2e0; }
.state-ready, .state-printed { color: #17672b; }
.state-printing, .state-accepted { color: #0b5394; }
.state-paused, .state-not-accepting, .state-stuck, .state-cancelled, .state-unknown { color: #8a5a00; }
.state-offline, .state-error, .state-failed { color: #a61b12; font-weight: bold; }
.foot { color: #666; font-size: .85em; margin-top: 1.5em; }
.note { color: #555; font-size: .85em; }
label { display: block; margin: .5em 0; }
input[type="text"] { font: inherit; width: 20em; max-width: 100%; }
td.text { white-space: nowrap; }
form { display: inline; margin: 0 .6em 0 0; }
button { font: inherit; padding: .1em .6em; }
button[aria-pressed="true"] { background: #1d1d1f; color: #fff; border: 1px solid #1d1d1f;
                              opacity: 1; }
)";

// Text from outside (printer names, messages, addresses) as HTML text or attribute value.
void append_escaped(std::string& html, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            default:
                html += c;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string html;
    append_escaped(html, text);
    return html;
}

// A CSS class for a state or outcome word: "state-not-accepting".
std::string state_class(std::string_view word) {
    std::string name = "state-";
    for (const char c : word) name += c == ' ' ? '-' : c;
    return name;
}

std::string duration_text(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    const std::int64_t minutes = seconds / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    const std::int64_t hours = minutes / 60;
    if (hours < 48) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
    return std::to_string(hours / 24) + " days " + std::to_string(hours % 24) + " h";
}

std::string time_or(const std::optional<std::chrono::system_clock::time_point>& time,
                    std::string_view otherwise) {
    return time ? text::utc_time(*time) : std::string(otherwise);
}

void fact(std::string& html, std::string_view label, std::string_view escaped_value) {
    html += "<tr><th>";
    html += label;
    html += "</th><td>";
    html += escaped_value;
    html += "</td></tr>\n";
}

// "Receipt", "Receipt (not among the printers)" or "none chosen".
std::string choice_text(const std::optional<std::string>& choice, const StatusView& view) {
    if (!choice) return "none chosen";
    std::string text = escaped(*choice);
    const bool listed = std::any_of(view.printers.begin(), view.printers.end(),
                                    [&](const PrinterView& p) { return p.state.name == *choice; });
    if (!listed) text += " (not among the printers)";
    return text;
}

void summary(std::string& html, const Diagnostics& diagnostics) {
    const auto& cloud = diagnostics.cloud;
    if (!diagnostics.paired) {
        html += "<p class=\"summary warn\">Not paired with the Quillbarrow service.</p>\n";
    } else if (cloud.failed_cycles > 0) {
        html += "<p class=\"summary bad\">Paired, but the service is not answering: ";
        append_escaped(html, cloud.last_failure);
        html += "</p>\n";
    } else if (cloud.last_success) {
        html += "<p class=\"summary good\">Paired and talking to the service.</p>\n";
    } else {
        html +=
            "<p class=\"summary warn\">Paired; waiting for the first answer from the "
            "service.</p>\n";
    }
}

void connector_facts(std::string& html, const StatusView& view) {
    const Diagnostics& d = view.diagnostics;
    html += "<h2>Connector</h2>\n<table class=\"facts\">\n";
    fact(html, "Version", escaped(d.version));
    fact(html, "Running for", duration_text(d.uptime_seconds));
    fact(html, "Paired",
         d.paired ? "yes" + (d.server_url ? ", with " + escaped(*d.server_url) : std::string())
                  : std::string("no"));
    fact(html, "Last answer from the service", time_or(d.cloud.last_success, "never"));
    if (!d.cloud.last_failure.empty()) {
        fact(html, "Last failure",
             escaped(d.cloud.last_failure) + " (" + time_or(d.cloud.last_failure_time, "") + ")");
    }
    fact(html, "Failed cycles in a row", std::to_string(d.cloud.failed_cycles));
    fact(html, "Main printer", choice_text(view.main_printer, view));
    fact(html, "Quick printer", choice_text(view.quick_printer, view));
    std::string configuration = escaped(d.config_path) + " (" + escaped(d.config_state);
    if (!d.config_problem.empty()) configuration += ": " + escaped(d.config_problem);
    configuration += ")";
    if (d.config_kept_copy) {
        configuration += "<br>kept copy of an unreadable file: " + escaped(*d.config_kept_copy);
    }
    fact(html, "Configuration", configuration);
    if (d.log_path) fact(html, "Log", escaped(*d.log_path));
    html += "</table>\n";
}

// The text mode's two buttons (the current one pressed and disabled) and the sample button.
void printer_forms(std::string& html, const PrinterView& printer) {
    const std::string name = escaped(printer.state.name);
    const std::string printer_field =
        "<input type=\"hidden\" name=\"printer_name\" value=\"" + name + "\">";
    html += "<form method=\"post\" action=\"/printer-settings\">" + printer_field;
    for (const printing::TextMode mode : {printing::TextMode::ascii, printing::TextMode::raster}) {
        const std::string word(config::text_mode_name(mode));
        const bool current = mode == printer.text;
        html += "<button type=\"submit\" name=\"text\" value=\"" + word + "\" aria-pressed=\"" +
                (current ? "true\" disabled" : "false\"") + ">" + word + "</button>";
    }
    html += "</form><form method=\"post\" action=\"/printer-sample\">" + printer_field +
            "<button type=\"submit\">Print sample</button></form>";
}

// The printer's name, and under it where a network printer is.
std::string printer_cell(const PrinterView& printer) {
    std::string cell = escaped(printer.state.name);
    if (const auto& direct = printer.state.direct) {
        cell += "<br><span class=\"note\">network, " +
                escaped(printing::printer_address(direct->host, direct->port)) + "</span>";
    }
    return cell;
}

// The state's message, and how the cash drawer stands when one is connected.
std::string message_cell(const PrinterView& printer) {
    std::string cell = escaped(printer.state.message);
    if (const auto& open = printer.state.drawer_open) {
        if (!cell.empty()) cell += "<br>";
        cell += *open ? "Cash drawer open" : "Cash drawer closed";
    }
    return cell;
}

void printer_table(std::string& html, const StatusView& view) {
    html += "<h2>Printers</h2>\n";
    const std::string network_link =
        "<p><a href=\"/network-printers\">Network receipt printers</a>: add one that the "
        "connector prints to itself, or remove one.</p>\n";
    if (view.printers.empty()) {
        html += "<p>The system lists no printers.</p>\n" + network_link;
        return;
    }
    html +=
        "<table>\n<tr><th>Printer</th><th>State</th><th>Message</th><th>Jobs waiting</th>"
        "<th>Used for</th><th>Text mode</th></tr>\n";
    for (const PrinterView& printer : view.printers) {
        const std::string_view state = printing::condition_name(printer.state.condition);
        std::string used_for;
        if (printer.main) used_for = "main";
        if (printer.quick) used_for += used_for.empty() ? "quick" : ", quick";
        html += "<tr><td>" + printer_cell(printer) + "</td><td class=\"" + state_class(state) +
                "\">" + std::string(state) + "</td><td>" + message_cell(printer) + "</td><td>" +
                std::to_string(printer.state.jobs_waiting) + "</td><td>" + used_for +
                "</td><td class=\"text\">";
        printer_forms(html, printer);
        html += "</td></tr>\n";
    }
    html += "</table>\n" + network_link;
}

// A failed print's outcome with what failed, in the shop's words.
std::string outcome_text(const monitor::JobRecord& job) {
    std::string text(monitor::outcome_name(job.outcome));
    if (!job.failure) return text;
    switch (*job.failure) {
        case ErrorKind::printer:
            return text + ": the printer refused it";
        case ErrorKind::no_printer:
            return text + ": no printer selected";
        case ErrorKind::bad_request:
            return text + ": the receipt can't be printed";
        case ErrorKind::storage:
            return text + ": the settings file";
        case ErrorKind::service:
            return text + ": the service";
        case ErrorKind::unclassified:
            break;
    }
    return text;
}

void job_table(std::string& html, const StatusView& view) {
    html += "<h2>Latest prints</h2>\n";
    if (view.jobs.empty()) {
        html += "<p>Nothing printed since the connector started.</p>\n";
        return;
    }
    html +=
        "<table>\n<tr><th>#</th><th>Time (UTC)</th><th>From</th><th>Printer</th>"
        "<th>System job</th><th>Outcome</th><th>Message</th></tr>\n";
    const std::size_t shown = std::min(view.jobs.size(), JOBS_SHOWN);
    for (std::size_t i = 0; i < shown; ++i) {
        const monitor::JobRecord& job = view.jobs[i];
        const std::string_view outcome = monitor::outcome_name(job.outcome);
        html += "<tr><td>" + std::to_string(job.id) + "</td><td>" + text::utc_time(job.time) +
                "</td><td>" + std::string(monitor::source_name(job.source)) + "</td><td>" +
                (job.printer ? escaped(*job.printer) : std::string("none")) + "</td><td>" +
                escaped(job.system_job) + "</td><td class=\"" + state_class(outcome) + "\">" +
                outcome_text(job) + "</td><td>" + escaped(job.message);
        if (!job.warning.empty()) {
            html += std::string(job.message.empty() ? "" : "<br>") + "<span class=\"warn\">" +
                    escaped(job.warning) + "</span>";
        }
        html += "</td></tr>\n";
    }
    html += "</table>\n";
}

std::string page_head(std::string_view refresh) {
    std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += refresh;
    html +=
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>";
    html += build::PRODUCT_NAME;
    html += "</title>\n<style>";
    html += STYLE;
    html += "</style>\n</head>\n<body>\n<h1>";
    html += build::PRODUCT_NAME;
    html += "</h1>\n";
    return html;
}

}  // namespace

std::string form_failure_html(std::string_view what_failed, std::string_view message) {
    std::string html = page_head("");
    html += "<p class=\"summary bad\">";
    append_escaped(html, what_failed);
    html += ": ";
    append_escaped(html, message);
    html += "</p>\n<p><a href=\"/\">Back to the status page</a></p>\n</body>\n</html>\n";
    return html;
}

std::string network_printers_page_html(const std::vector<printing::NetworkPrinter>& printers,
                                       std::string_view failure, const NetworkPrinterForm& typed) {
    std::string html = page_head("");
    html += "<p><a href=\"/\">Back to the status page</a></p>\n";
    if (!failure.empty()) {
        html += "<p class=\"summary bad\">The printer was not saved: ";
        append_escaped(html, failure);
        html += "</p>\n";
    }
    html +=
        "<h2>Network receipt printers</h2>\n<p>ESC/POS receipt printers on the network that the "
        "connector prints to itself, over TCP, without a printer installed in the system. It "
        "asks each one whether it has paper and its cover is shut before every receipt.</p>\n";
    if (printers.empty()) {
        html += "<p>None yet.</p>\n";
    } else {
        html += "<table>\n<tr><th>Printer</th><th>Address</th><th>Cash drawer</th><th></th></tr>\n";
        for (const printing::NetworkPrinter& printer : printers) {
            const std::string name = escaped(printer.name);
            html += "<tr><td>" + name + "</td><td>" +
                    escaped(printing::printer_address(printer.host, printer.port)) + "</td><td>" +
                    (printer.drawer ? "connected" : "none") +
                    "</td><td><form method=\"post\" action=\"/network-printers\">"
                    "<input type=\"hidden\" name=\"name\" value=\"" +
                    name +
                    "\"><button type=\"submit\" name=\"remove\" value=\"true\">Remove</button>"
                    "</form></td></tr>\n";
        }
        html += "</table>\n";
    }
    html +=
        "<h2>Add one, or change one by its name</h2>\n"
        "<form method=\"post\" action=\"/network-printers\">\n"
        "<label>Name<br><input type=\"text\" name=\"name\" required maxlength=\"100\" value=\"" +
        escaped(typed.name) +
        "\"></label>\n"
        "<label>IP address or host name<br><input type=\"text\" name=\"host\" required "
        "value=\"" +
        escaped(typed.host) +
        "\"></label>\n"
        "<label>Port<br><input type=\"text\" name=\"port\" inputmode=\"numeric\" value=\"" +
        escaped(typed.port) +
        "\"></label>\n"
        "<label><input type=\"checkbox\" name=\"drawer\" value=\"true\"" +
        (typed.drawer ? " checked" : "") +
        "> A cash drawer is connected to it</label>\n"
        "<button type=\"submit\">Save</button>\n</form>\n</body>\n</html>\n";
    return html;
}

std::string status_page_html(const StatusView& view) {
    std::string html = page_head("<meta http-equiv=\"refresh\" content=\"" +
                                 std::to_string(REFRESH_SECONDS) + "\">\n");
    summary(html, view.diagnostics);
    connector_facts(html, view);
    printer_table(html, view);
    job_table(html, view);
    html += "<p class=\"foot\">Shown at " + text::utc_time(std::chrono::system_clock::now()) +
            "; this page reloads every " + std::to_string(REFRESH_SECONDS) +
            " seconds. The same facts as JSON: /diagnostics, /printers, /jobs.</p>\n"
            "</body>\n</html>\n";
    return html;
}

}  // namespace quillbarrow::local_api
