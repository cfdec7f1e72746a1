#pragma once

// Requests, responses and routing of the local API, independent of sockets: the handler is a
// pure function from one parsed request to one response.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "services.hpp"

namespace quillbarrow::local_api {

struct Request {
    std::string method;  // as sent: "GET", "POST", "OPTIONS", ...
    std::string target;  // as written in the request line, a leading run of "/" reduced to one
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;  // the Content-Length bytes, when that header was readable
    // Set when the Content-Length header could not be read as a decimal integer (or was
    // negative); the body is then empty. Endpoints that read a body fail with this text.
    std::optional<std::string> body_error;
    std::string remote_address;  // "127.0.0.1:54321", for failure reports

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    int status = 200;
    // Headers after Server and Date, which the server writes first.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A JSON response: the payload on one line, with Content-Type, the cross-origin headers and
// Content-Length in that order.
Response json_response(int status, const json::Value& payload);

// {"success": false, "message": message} with the given status.
Response error_response(int status, std::string_view message);

// The request body decoded as UTF-8 and parsed as JSON. Throws std::runtime_error with a
// message for a bad Content-Length, bytes that aren't UTF-8 or text that isn't JSON.
json::Value read_json_body(const Request& request);

using Endpoint = std::function<Response(const Request&, Services&)>;

// The routing table: exact target per method. Endpoint groups register into it.
class Router {
public:
    void add(std::string method, std::string path, Endpoint endpoint);
    const Endpoint* find(std::string_view method, std::string_view target) const;

private:
    struct Route {
        std::string method;
        std::string path;
        Endpoint endpoint;
    };
    std::vector<Route> routes_;
};

// The endpoint groups, each in its own file.
void register_health_endpoint(Router& router);
void register_status_endpoints(Router& router);
void register_print_endpoints(Router& router);
void register_pairing_endpoint(Router& router);
// GET /printers, /jobs, /diagnostics and the status page at /.
void register_monitor_endpoints(Router& router);

// Every endpoint of the local API.
Router default_router();

// Turns one request into one response: preflight, origin check, routing, 404 and 501.
class LocalHandler {
public:
    LocalHandler(const Router& router, Services& services);
    Response handle(const Request& request) const;

private:
    const Router& router_;
    Services& services_;
};

}  // namespace quillbarrow::local_api
