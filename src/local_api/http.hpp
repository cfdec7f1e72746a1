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

// Where the local API listens. No setting changes it: the page calls this address.
inline constexpr const char* HOST = "127.0.0.1";
inline constexpr unsigned short PORT = 8765;
// "http://HOST:PORT": the origin of the connector's own pages, in UTF-8.
std::string own_address();

struct Request {
    std::string method;  // as sent: "GET", "POST", "OPTIONS", ...
    std::string target;  // as written in the request line, a leading run of "/" reduced to one
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;  // the Content-Length bytes, when that header was readable
    // Set when the Content-Length header could not be read as a decimal integer (or was
    // negative); the body is then empty. Endpoints that read a body fail with this text.
    std::optional<std::string> body_error;
    std::string remote_address;  // "127.0.0.1:54321", for failure reports
    // The port the server listens on; a Host naming it is accepted beside the fixed port.
    unsigned short local_port = 0;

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

// An answer of the HTTP layer itself (a malformed request, 501 for another method): the same
// body as error_response's, without the cross-origin headers.
Response protocol_error_response(int status, std::string_view message);

// The request body decoded as UTF-8 and parsed as JSON. Throws an Error of kind bad_request with
// a message for a bad Content-Length, bytes that aren't UTF-8 or text that isn't JSON.
json::Value read_json_body(const Request& request);

// The body as a JSON object; throws bad_request "Request body must be a JSON object" for any
// other value.
const json::Object& body_object(const json::Value& body);

using Endpoint = std::function<Response(const Request&, Services&)>;

// Whether an endpoint may wait on the outside world (printers, the configuration file, the
// cloud) or answers from memory alone. The server runs the first kind on its handler threads
// and the second on the thread that read the request, so only the second may be marked
// `never`.
enum class Blocking { may_block, never };

// Which browser pages may call an endpoint, by the Origin header they send. A request without
// Origin (a command-line tool) is let through to every endpoint.
enum class Callers {
    page,          // the point-of-sale page's origin alone
    page_and_own,  // also the connector's own pages (its status page and the forms on it)
};

// One endpoint of the API and everything the server and the handler need to know about it.
struct Route {
    std::string method;  // "GET" or "POST"
    std::string path;    // matched exactly against the request target
    Endpoint endpoint;
    Blocking blocking = Blocking::may_block;
    Callers callers = Callers::page;
    // The status that every failure leaving the endpoint is answered with, as error_response's
    // body with the failure's message. None: a failure leaves for the server, which closes the
    // connection and reports it (endpoints whose every answer is 200).
    std::optional<int> failure_status = std::nullopt;
};

// The routing table: exact target per method, first added first matched. It can list itself,
// so that the tests, the request fuzzer and the API reference's check all follow it.
class Router {
public:
    void add(Route route);
    const Route* find(std::string_view method, std::string_view target) const;
    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// Every endpoint of the local API (local_api/routes.cpp; the endpoints are in endpoints.hpp).
Router default_router();

// True for a Host header value that names this computer's loopback interface: 127.0.0.1,
// localhost or [::1] (letter case ignored), alone or with the fixed port or `local_port`.
// A page on any other name that resolves to 127.0.0.1 (DNS rebinding) is refused with it.
bool is_loopback_host(std::string_view host, unsigned short local_port);

// True for the origin of the connector's own pages: http://127.0.0.1 or http://localhost with
// the fixed port or `local_port`.
bool is_own_origin(std::string_view origin, unsigned short local_port);

// Turns one request into one response: preflight, 501, the Host and origin checks, routing
// and 404, then the endpoint.
class LocalHandler {
public:
    // What a request's head alone decides: either the whole answer (the body is then never
    // needed, nor read), or the route whose endpoint answers once the body is in.
    struct Routing {
        std::optional<Response> answer;
        const Route* route = nullptr;
    };

    LocalHandler(const Router& router, Services& services);

    // Looks at the method, target and headers only; `head.body` is not read.
    Routing route(const Request& head) const;
    // Runs the route's endpoint on the whole request, answering its failures with the route's
    // failure status; a route without one lets them leave.
    Response run(const Route& route, const Request& request) const;
    // route() and then run(): the answer to a request read to its end.
    Response handle(const Request& request) const;

private:
    const Router& router_;
    Services& services_;
};

}  // namespace quillbarrow::local_api
