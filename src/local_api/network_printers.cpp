// POST /network-printers: adds, replaces or removes a network receipt printer, one that the
// connector prints to itself over TCP (printing/transport/tcp_printers.hpp). GET
// /network-printers: the page with the form that does the same from the status page.
//
// The point-of-sale page posts JSON; the form page posts its form (local_api/form_posts.hpp)
// and is answered with a redirect back to it, or with the form again, as typed, under the
// reason it failed.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/http_common.hpp"
#include "config/config.hpp"
#include "config/network_printers.hpp"
#include "error.hpp"
#include "json/value_text.hpp"
#include "local_api/endpoints.hpp"
#include "local_api/form_posts.hpp"
#include "local_api/state_views.hpp"
#include "printing/transport/tcp_printers.hpp"
#include "text/bounded.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {
namespace {

constexpr std::size_t MAX_NAME_LENGTH = 100;
// How much of a refused host, or of a name to remove that isn't there, the message repeats.
constexpr std::size_t QUOTED_HOST_BYTES = 80;
constexpr std::size_t QUOTED_NAME_BYTES = 120;

// What a request asks: the printer to add or replace, or the name to remove (no printer).
struct Change {
    std::string name;
    std::optional<printing::NetworkPrinter> printer;
};

Error refused(std::string message) {
    return Error(ErrorKind::bad_request, message);
}

// The name the request gives, trimmed.
std::string printer_name(const json::Object& body) {
    const json::Value* value = body.find("name");
    if (value == nullptr || !value->is_string() || text::trim(value->as_string()).empty()) {
        throw refused("A network printer needs a name");
    }
    return std::string(text::trim(value->as_string()));
}

// A name to add is short and plain. A name to remove needn't be, so that an entry written
// into the file by hand, which the printers list, can be removed too.
void check_new_name(const std::string& name) {
    if (text::length(name) > MAX_NAME_LENGTH) {
        throw refused("A printer name can have at most " + std::to_string(MAX_NAME_LENGTH) +
                      " characters");
    }
    if (cloud::has_control_character(name)) {
        throw refused("A printer name can't hold control characters");
    }
}

std::uint16_t printer_port(const json::Value* value) {
    if (value == nullptr || value->is_null()) return printing::DEFAULT_NETWORK_PRINTER_PORT;
    if (std::optional<std::uint16_t> port = config::network_printer_port(*value)) return *port;
    throw refused("The port must be a whole number from 1 to 65535");
}

Change read_change(const json::Object& body) {
    Change change{printer_name(body), std::nullopt};
    const json::Value* host = body.find("host");
    if (host != nullptr && host->is_null()) return change;
    check_new_name(change.name);
    if (host == nullptr || (host->is_string() && text::trim(host->as_string()).empty())) {
        throw refused("A network printer needs a host: its IP address or host name");
    }
    if (!host->is_string()) throw refused("The host must be an IP address or a host name");
    const std::optional<std::string> stored = printing::printer_host(host->as_string());
    if (!stored) {
        throw refused("Not an IP address or a host name: \"" +
                      text::bounded(text::trim(host->as_string()), QUOTED_HOST_BYTES) + "\"");
    }
    const json::Value* drawer = body.find("drawer");
    if (drawer != nullptr && !drawer->is_null() && !drawer->is_bool()) {
        throw refused("\"drawer\" must be true or false");
    }
    change.printer = printing::NetworkPrinter{change.name, *stored, printer_port(body.find("port")),
                                              json::is_true(drawer)};
    return change;
}

json::Object apply(Services& services, const Change& change) {
    // Listed before the configuration is held, since listing asks the system.
    const std::vector<std::string> listed =
        change.printer ? services.printers.discover_printers() : std::vector<std::string>{};
    config::update_config(services.config, [&](json::Object& config) {
        if (!change.printer) {
            if (!config::remove_network_printer(config, change.name)) {
                throw refused("No network printer is named " +
                              text::bounded(change.name, QUOTED_NAME_BYTES));
            }
            return;
        }
        // A listed name that isn't a network printer's is a system printer's.
        const std::vector<printing::NetworkPrinter> configured = config::network_printers(config);
        const bool configured_already =
            std::any_of(configured.begin(), configured.end(),
                        [&](const printing::NetworkPrinter& p) { return p.name == change.name; });
        if (!configured_already &&
            std::find(listed.begin(), listed.end(), change.name) != listed.end()) {
            throw refused("\"" + change.name + "\" is already the name of a system printer");
        }
        config::set_network_printer(config, *change.printer);
    });
    if (!change.printer) {
        return json::Object{{"success", true}, {"name", change.name}, {"host", nullptr}};
    }
    return json::Object{{"success", true},
                        {"name", change.name},
                        {"host", change.printer->host},
                        {"port", static_cast<std::int64_t>(change.printer->port)},
                        {"drawer", change.printer->drawer}};
}

// A form's fields as the JSON body they stand for: an empty port is the default, a ticked
// drawer is true, and the remove button removes.
json::Object form_as_body(const json::Object& fields) {
    json::Object body;
    const auto field = [&](std::string_view key) { return json::text_of(fields.find(key)); };
    body.set("name", field("name"));
    if (!field("remove").empty()) {
        body.set("host", nullptr);
        return body;
    }
    body.set("host", field("host"));
    const std::string port(text::trim(field("port")));
    if (!port.empty()) {
        const bool digits =
            port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        body.set("port", digits ? json::Value(json::Integer{std::to_string(std::stoul(port))})
                                : json::Value(port));
    }
    body.set("drawer", !field("drawer").empty());
    return body;
}

NetworkPrinterForm typed_form(const json::Object& fields) {
    NetworkPrinterForm typed;
    typed.name = json::text_of(fields.find("name"));
    typed.host = json::text_of(fields.find("host"));
    typed.port = json::text_of(fields.find("port"));
    typed.drawer = !json::text_of(fields.find("drawer")).empty();
    return typed;
}

std::vector<printing::NetworkPrinter> configured(Services& services) {
    return config::network_printers(config::load_config(services.config));
}

}  // namespace

Response network_printers(const Request& request, Services& services) {
    return json_or_form(
        request, "/network-printers",
        [&](const json::Object& body) { return apply(services, read_change(body)); }, form_as_body,
        [&](const json::Object& fields, const char* message) {
            return html_page_response(
                FORM_FAILURE_STATUS,
                network_printers_page_html(configured(services), message, typed_form(fields)));
        });
}

Response network_printers_page(const Request&, Services& services) {
    return html_page_response(200, network_printers_page_html(configured(services)));
}

}  // namespace quillbarrow::local_api
