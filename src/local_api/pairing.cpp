// POST /connect: exchanges the page's connection ticket for bridge credentials and stores them.

#include <exception>
#include <string>
#include <utility>

#include "cloud/bridge_client.hpp"
#include "cloud/http_common.hpp"
#include "config/config.hpp"
#include "json/value_text.hpp"
#include "local_api/http.hpp"
#include "text/bounded.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {

namespace {

// Credentials and an address longer than this are refused: they go into every later request
// and into the configuration file, which is read only up to its own bound.
constexpr std::size_t MAX_CREDENTIAL_BYTES = 4096;

struct Credentials {
    std::string bridge_id;
    std::string token;
    std::string server_url;
};

// The message of an answer without success: its `error` when present, else the default.
std::string refusal_message(const json::Object& answer) {
    const json::Value* error = answer.find("error");
    if (error == nullptr || error->is_null()) return "Could not exchange connection ticket.";
    if (error->is_string()) return text::bounded(error->as_string());
    return text::bounded(json::text_of(error));
}

Credentials exchange(Services& services, const json::Value& body) {
    const json::Value* ticket_value = body.find("ticket");
    const json::Value* url_value = body.find("server_url");
    const std::string ticket(text::trim(json::text_of(ticket_value)));
    const std::string base = cloud::without_trailing_slashes(json::text_of(url_value));
    if (ticket.empty() || base.empty()) {
        throw Error(ErrorKind::bad_request, "ticket and server_url are required");
    }

    const json::Value answer = cloud::exchange_ticket(services.http, base, ticket);
    if (!answer.is_object()) {
        throw Error(ErrorKind::upstream, "Invalid server response: not an object");
    }
    const json::Object& fields = answer.as_object();
    const json::Value* success = fields.find("success");
    if (success == nullptr || json::is_false_like(*success)) {
        throw Error(ErrorKind::upstream, refusal_message(fields));
    }

    Credentials credentials;
    credentials.bridge_id = std::string(text::trim(json::text_of(fields.find("bridge_id"))));
    credentials.token = std::string(text::trim(json::text_of(fields.find("token"))));
    if (credentials.bridge_id.empty() || credentials.token.empty()) {
        throw Error(ErrorKind::upstream, "Server did not return bridge credentials.");
    }
    // Both go into a header of every later request, where CR LF would add lines of the
    // service's choosing and NUL would cut the value short.
    if (cloud::has_control_character(credentials.bridge_id) ||
        cloud::has_control_character(credentials.token) ||
        credentials.bridge_id.size() > MAX_CREDENTIAL_BYTES ||
        credentials.token.size() > MAX_CREDENTIAL_BYTES) {
        throw Error(ErrorKind::upstream, "Server returned invalid bridge credentials.");
    }
    // The service may name another address for this connector, but only one that the worker
    // can reach; anything else ("/", another scheme, a URL with a password) keeps the page's.
    const std::string answered_url =
        cloud::without_trailing_slashes(json::text_of(fields.find("server_url")));
    credentials.server_url =
        answered_url.size() <= MAX_CREDENTIAL_BYTES && cloud::is_service_url(answered_url)
            ? answered_url
            : base;
    return credentials;
}

Response connect(const Request& request, Services& services) {
    monitor::CloudHealth* health = services.monitor ? &services.monitor->health : nullptr;
    try {
        Credentials credentials = exchange(services, read_json_body(request));
        const std::string server_url = credentials.server_url;
        config::update_config(services.config, [&](json::Object& config) {
            config.set("bridge_id", std::move(credentials.bridge_id));
            config.set("token", std::move(credentials.token));
            config.set("server_url", std::move(credentials.server_url));
        });
        if (health != nullptr) health->paired(server_url);
    } catch (const std::exception& error) {
        if (health != nullptr) health->pairing_failed(error.what());
        throw;
    }

    return json_response(
        200,
        json::Object{{"success", true},
                     {"paired", true},
                     {"printer", json::string_or_null(config::default_printer(services.config))},
                     {"printers", json::string_array(services.printers.discover_printers())}});
}

// Every failure of pairing is the page's to show.
const FailureStatuses CONNECT_FAILURES{
    .rows = {{ErrorKind::bad_request, 400},  // the body, a missing ticket, a URL of another scheme
             {ErrorKind::upstream, 400},     // the service unreachable, refusing or unusable
             {ErrorKind::storage, 400}},     // the credentials can't be stored
    .otherwise = 400,
};

}  // namespace

void register_pairing_endpoint(Router& router) {
    router.add("POST", "/connect", connect, CONNECT_FAILURES);
}

}  // namespace quillbarrow::local_api
