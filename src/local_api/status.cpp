// GET /status and /quick-status, and the endpoints that choose or clear the main and quick
// printers.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "local_api/http.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {
namespace {

// One read of the configuration answers both `paired` and the selection.
Response status(Services& services, std::optional<std::string> (*selected)(const json::Object&)) {
    const json::Object config = config::load_config(services.config);
    return json_response(
        200, json::Object{{"success", true},
                          {"paired", config::is_paired(config)},
                          {"printer", json::string_or_null(selected(config))},
                          {"printers", json::string_array(services.printers.discover_printers())},
                          {"platform", services.system_name}});
}

// The page sends the name as a string; a number is taken as its digits, so that a printer
// named "3" can be chosen with 3. Anything else names no printer.
std::string requested_name(const json::Value* value) {
    if (value == nullptr) return "";
    switch (value->kind()) {
        case json::Value::Kind::string:
            return std::string(text::trim(value->as_string()));
        case json::Value::Kind::integer:
            return value->as_integer().digits;
        case json::Value::Kind::number:
            return text::shortest_double(value->as_double());
        default:
            return "";
    }
}

Response select_printer(const Request& request, Services& services, std::string_view key) {
    const json::Value body = read_json_body(request);
    const std::string name = discovered_printer(services, body_object(body));
    config::update_config(services.config,
                          [&](json::Object& config) { config.set(std::string(key), name); });
    return json_response(200, json::Object{{"success", true}, {"printer", name}});
}

Response deselect_printer(Services& services, std::string_view key, json::Object answer) {
    config::update_config(services.config,
                          [&](json::Object& config) { config.set(std::string(key), ""); });
    return json_response(200, answer);
}

// The endpoint that selects the printer kept under `key`.
Endpoint selecting(std::string_view key) {
    return [key](const Request& request, Services& services) {
        return select_printer(request, services, key);
    };
}

// The endpoint that clears the printer kept under `key` and answers `answer`.
Endpoint clearing(std::string_view key, json::Object answer) {
    return [key, answer = std::move(answer)](const Request&, Services& services) {
        return deselect_printer(services, key, answer);
    };
}

// Every failure of a selection is the page's to show.
const FailureStatuses SELECT_FAILURES{
    .rows = {{ErrorKind::bad_request, 400},  // a body that isn't a JSON object, a bad length
             {ErrorKind::not_found, 400},    // "Printer not found"
             {ErrorKind::storage, 400}},     // the configuration can't be read or written
    .otherwise = 400,
};
// Clearing reads no body and names no printer: only the configuration file can fail it, and that
// is the connector's fault rather than the page's.
const FailureStatuses DESELECT_FAILURES{
    .rows = {{ErrorKind::storage, 500}},
    .otherwise = 500,
};

}  // namespace

std::string discovered_printer(Services& services, const json::Object& body) {
    std::string name = requested_name(body.find("printer_name"));
    std::vector<std::string> printers = services.printers.discover_printers();
    if (name.empty() || std::find(printers.begin(), printers.end(), name) == printers.end())
        throw Error(ErrorKind::not_found, "Printer not found");
    return name;
}

void register_status_endpoints(Router& router) {
    router.add("GET", "/status", [](const Request&, Services& services) {
        return status(services, config::default_printer);
    });
    router.add("GET", "/quick-status", [](const Request&, Services& services) {
        return status(services, config::quick_printer);
    });
    router.add("POST", "/select-printer", selecting(config::MAIN_PRINTER_KEY), SELECT_FAILURES);
    router.add("POST", "/quick-select-printer", selecting(config::QUICK_PRINTER_KEY),
               SELECT_FAILURES);
    router.add("POST", "/deselect-printer",
               clearing(config::MAIN_PRINTER_KEY,
                        json::Object{{"success", true},
                                     {"selected", false},
                                     {"printer", ""},
                                     {"message", "Quillbarrow printer selection cleared"}}),
               DESELECT_FAILURES);
    router.add("POST", "/quick-deselect-printer",
               clearing(config::QUICK_PRINTER_KEY,
                        json::Object{{"success", true}, {"selected", false}, {"printer", ""}}),
               DESELECT_FAILURES);
}

}  // namespace quillbarrow::local_api
