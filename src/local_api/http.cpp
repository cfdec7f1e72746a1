#include "local_api/http.hpp"

#include <charconv>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "build_config.hpp"
#include "error.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {
namespace {

constexpr const char* ALLOWED_METHODS = "GET, POST, OPTIONS";
constexpr const char* ALLOWED_HEADERS = "Content-Type, X-Quillbarrow-Origin";
constexpr const char* PREFLIGHT_MAX_AGE = "600";

// The cross-origin headers of every answer the page may read.
void add_cross_origin_headers(Response& response) {
    response.headers.insert(response.headers.end(),
                            {{"Access-Control-Allow-Origin", build::ALLOWED_ORIGIN},
                             {"Access-Control-Allow-Methods", ALLOWED_METHODS},
                             {"Access-Control-Allow-Headers", ALLOWED_HEADERS},
                             {"Access-Control-Allow-Private-Network", "true"}});
}

Response preflight_response() {
    Response response;
    response.status = 204;
    response.headers.reserve(5);
    add_cross_origin_headers(response);
    response.headers.emplace_back("Access-Control-Max-Age", PREFLIGHT_MAX_AGE);
    return response;
}

Response json_body_response(int status, const json::Value& payload, bool cross_origin) {
    Response response;
    response.status = status;
    response.body = json::write_compact(payload);
    response.headers.reserve(6);
    response.headers.emplace_back("Content-Type", "application/json");
    if (cross_origin) add_cross_origin_headers(response);
    response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    return response;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::equal_ignoring_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

Response json_response(int status, const json::Value& payload) {
    return json_body_response(status, payload, true);
}

Response error_response(int status, std::string_view message) {
    return json_response(status, json::Object{{"success", false}, {"message", message}});
}

Response protocol_error_response(int status, std::string_view message) {
    return json_body_response(status, json::Object{{"success", false}, {"message", message}},
                              false);
}

json::Value read_json_body(const Request& request) {
    if (request.body_error) throw Error(ErrorKind::bad_request, *request.body_error);
    if (!text::is_valid_utf8(request.body)) {
        throw Error(ErrorKind::bad_request, "Request body is not valid UTF-8");
    }
    try {
        return json::parse(request.body);
    } catch (const json::ParseError& failure) {
        throw Error(ErrorKind::bad_request,
                    std::string("Request body is not valid JSON: ") + failure.what());
    }
}

const json::Object& body_object(const json::Value& body) {
    if (!body.is_object()) {
        throw Error(ErrorKind::bad_request, "Request body must be a JSON object");
    }
    return body.as_object();
}

void Router::add(Route route) {
    routes_.push_back(std::move(route));
}

const Route* Router::find(std::string_view method, std::string_view target) const {
    for (const Route& route : routes_) {
        if (route.method == method && route.path == target) return &route;
    }
    return nullptr;
}

std::string own_address() {
    return "http://" + std::string(HOST) + ":" + std::to_string(PORT);
}

bool is_loopback_host(std::string_view host, unsigned short local_port) {
    std::string_view name = host;
    if (const auto colon = host.rfind(':');
        colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        name = host.substr(0, colon);
        const std::string_view digits = host.substr(colon + 1);
        unsigned port = 0;
        const char* end = digits.data() + digits.size();
        const auto parsed = std::from_chars(digits.data(), end, port);
        if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != end) return false;
        if (port != PORT && (local_port == 0 || port != local_port)) return false;
    }
    for (const std::string_view loopback : {"127.0.0.1", "localhost", "[::1]"}) {
        if (text::equal_ignoring_ascii_case(name, loopback)) return true;
    }
    return false;
}

bool is_own_origin(std::string_view origin, unsigned short local_port) {
    for (const std::string_view scheme_and_host : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!origin.starts_with(scheme_and_host)) continue;
        const std::string_view port = origin.substr(scheme_and_host.size());
        if (port == std::to_string(PORT)) return true;
        if (local_port != 0 && port == std::to_string(local_port)) return true;
    }
    return false;
}

LocalHandler::LocalHandler(const Router& router, Services& services)
    : router_(router), services_(services) {}

LocalHandler::Routing LocalHandler::route(const Request& head) const {
    // A rebinding page can't read a preflight's answer, so OPTIONS answers any Host.
    if (head.method == "OPTIONS") return {preflight_response()};
    if (head.method != "GET" && head.method != "POST") {
        return {protocol_error_response(501, "Unsupported method (" + head.method + ")")};
    }
    for (const auto& [name, value] : head.headers) {
        if (text::equal_ignoring_ascii_case(name, "Host") &&
            !is_loopback_host(value, head.local_port)) {
            return {error_response(421, "Misdirected request: unknown Host")};
        }
    }
    const Route* route = router_.find(head.method, head.target);
    // A foreign origin learns nothing, not even which paths exist: 403 comes before 404.
    if (const auto origin = head.header("Origin");
        origin && *origin != std::string_view(build::ALLOWED_ORIGIN) &&
        !(route != nullptr && route->callers == Callers::page_and_own &&
          is_own_origin(*origin, head.local_port))) {
        return {error_response(403, "Origin not allowed")};
    }
    if (route == nullptr) return {error_response(404, "Not found")};
    return {std::nullopt, route};
}

Response LocalHandler::run(const Route& route, const Request& request) const {
    if (!route.failure_status) return route.endpoint(request, services_);
    try {
        return route.endpoint(request, services_);
    } catch (const std::exception& failure) {
        return error_response(*route.failure_status, failure.what());
    }
}

Response LocalHandler::handle(const Request& request) const {
    Routing routing = route(request);
    if (routing.answer) return std::move(*routing.answer);
    return run(*routing.route, request);
}

}  // namespace quillbarrow::local_api
