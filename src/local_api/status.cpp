// GET /status and /quick-status, and the endpoints that choose or clear the main and quick
// printers.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "local_api/endpoints.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {
namespace {

// One read of the configuration answers both `paired` and the selection.
Response status_of(Services& services,
                   std::optional<std::string> (*selected)(const json::Object&)) {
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

Response select(const Request& request, Services& services, std::string_view key) {
    const json::Value body = read_json_body(request);
    const std::string name = discovered_printer(services, body_object(body));
    config::update_config(services.config,
                          [&](json::Object& config) { config.set(std::string(key), name); });
    return json_response(200, json::Object{{"success", true}, {"printer", name}});
}

Response deselect(Services& services, std::string_view key, json::Object answer) {
    config::update_config(services.config,
                          [&](json::Object& config) { config.set(std::string(key), ""); });
    return json_response(200, answer);
}

}  // namespace

std::string discovered_printer(Services& services, const json::Object& body) {
    std::string name = requested_name(body.find("printer_name"));
    std::vector<std::string> printers = services.printers.discover_printers();
    if (name.empty() || std::find(printers.begin(), printers.end(), name) == printers.end())
        throw Error(ErrorKind::bad_request, "Printer not found");
    return name;
}

Response status(const Request&, Services& services) {
    return status_of(services, config::default_printer);
}

Response quick_status(const Request&, Services& services) {
    return status_of(services, config::quick_printer);
}

Response select_printer(const Request& request, Services& services) {
    return select(request, services, config::MAIN_PRINTER_KEY);
}

Response quick_select_printer(const Request& request, Services& services) {
    return select(request, services, config::QUICK_PRINTER_KEY);
}

Response deselect_printer(const Request&, Services& services) {
    return deselect(services, config::MAIN_PRINTER_KEY,
                    json::Object{{"success", true},
                                 {"selected", false},
                                 {"printer", ""},
                                 {"message", "Quillbarrow printer selection cleared"}});
}

Response quick_deselect_printer(const Request&, Services& services) {
    return deselect(services, config::QUICK_PRINTER_KEY,
                    json::Object{{"success", true}, {"selected", false}, {"printer", ""}});
}

}  // namespace quillbarrow::local_api
