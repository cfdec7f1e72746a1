// POST /connect: exchanges the page's connection ticket for bridge credentials and stores them.
// The page's request is read here; the service's answer by the print-bridge client.

#include <exception>
#include <string>
#include <utility>

#include "cloud/bridge_client.hpp"
#include "config/config.hpp"
#include "json/value_text.hpp"
#include "local_api/endpoints.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {
namespace {

cloud::BridgeCredentials exchange(Services& services, const json::Value& body) {
    const std::string ticket(text::trim(json::text_of(body.find("ticket"))));
    const std::string base =
        cloud::without_trailing_slashes(json::text_of(body.find("server_url")));
    if (ticket.empty() || base.empty()) {
        throw Error(ErrorKind::bad_request, "ticket and server_url are required");
    }
    return cloud::exchange_ticket(services.http, base, ticket);
}

}  // namespace

Response connect(const Request& request, Services& services) {
    monitor::CloudHealth* health = services.monitor ? &services.monitor->health : nullptr;
    try {
        cloud::BridgeCredentials credentials = exchange(services, read_json_body(request));
        const std::string server_url = credentials.server_url;
        config::update_config(services.config, [&](json::Object& config) {
            config.set("bridge_id", std::move(credentials.bridge_id));
            config.set("token", std::move(credentials.token));
            config.set("server_url", std::move(credentials.server_url));
        });
        if (health != nullptr) health->paired(server_url);
    } catch (const std::exception& failure) {
        if (health != nullptr) health->pairing_failed(failure);
        throw;
    }

    return json_response(
        200,
        json::Object{{"success", true},
                     {"paired", true},
                     {"printer", json::string_or_null(config::default_printer(services.config))},
                     {"printers", json::string_array(services.printers.discover_printers())}});
}

}  // namespace quillbarrow::local_api
