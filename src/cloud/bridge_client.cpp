#include "cloud/bridge_client.hpp"

#include <boost/url/parse.hpp>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "cloud/http_common.hpp"
#include "config/config.hpp"
#include "json/value_text.hpp"
#include "text/bounded.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::cloud {

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

bool is_service_url(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(boost::core::string_view(url.data(), url.size()));
    if (!parsed) return false;
    const boost::urls::scheme scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
    if (parsed->has_userinfo() || parsed->has_query() || parsed->has_fragment()) return false;
    if (parsed->encoded_host().empty()) return false;
    if (parsed->has_port()) {
        // Digits for a port from 1 to 65535; Boost.URL lets some malformed ports through.
        const auto port = parsed->port();
        if (port.empty() || port.size() > 5) return false;
        unsigned number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<unsigned>(c - '0');
        }
        if (number == 0 || number > 65535) return false;
    }
    return true;
}

json::Value post_json(HttpClient& http, const std::string& url,
                      std::vector<std::pair<std::string, std::string>> headers,
                      const json::Value& payload) {
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    request.body = json::write_compact(payload);
    const HttpResponse response = with_kind(ErrorKind::service, [&] { return http.post(request); });
    if (!text::is_valid_utf8(response.body)) {
        throw InvalidAnswerError("Invalid server response: the body is not UTF-8");
    }
    try {
        return json::parse(response.body);
    } catch (const json::ParseError&) {
        throw InvalidAnswerError("Invalid JSON in server response");
    }
}

json::Value server_request(Services& services, std::string_view path, const json::Value& payload) {
    const json::Object config = config::load_config(services.config);
    const std::string base = without_trailing_slashes(json::text_of(config.find("server_url")));
    std::string bridge_id = json::text_of(config.find("bridge_id"));
    std::string token = json::text_of(config.find("token"));
    if (base.empty() || bridge_id.empty() || token.empty()) {
        throw NotPairedError();
    }
    return post_json(services.http, base + std::string(path),
                     {{"Content-Type", "application/json"},
                      {"X-Print-Bridge-Id", std::move(bridge_id)},
                      {"X-Print-Bridge-Token", std::move(token)}},
                     payload);
}

namespace {

// Credentials and an address longer than this are refused: they go into every later request
// and into the configuration file, which is read only up to its own bound.
constexpr std::size_t MAX_CREDENTIAL_BYTES = 4096;

// The message of an answer without success: its `error` when present, else the default.
std::string refusal_message(const json::Object& answer) {
    const json::Value* error = answer.find("error");
    if (error == nullptr || error->is_null()) return "Could not exchange connection ticket.";
    return text::bounded(json::text_of(error));
}

}  // namespace

BridgeCredentials exchange_ticket(HttpClient& http, const std::string& base_url,
                                  std::string_view ticket) {
    const json::Value answer = post_json(http, base_url + std::string(CONNECT_WITH_TICKET_PATH),
                                         {{"Content-Type", "application/json"}},
                                         json::Object{{"ticket", json::Value(ticket)}});
    if (!answer.is_object()) {
        throw Error(ErrorKind::service, "Invalid server response: not an object");
    }
    const json::Object& fields = answer.as_object();
    const json::Value* success = fields.find("success");
    if (success == nullptr || json::is_false_like(*success)) {
        throw Error(ErrorKind::service, refusal_message(fields));
    }

    BridgeCredentials credentials;
    credentials.bridge_id = std::string(text::trim(json::text_of(fields.find("bridge_id"))));
    credentials.token = std::string(text::trim(json::text_of(fields.find("token"))));
    if (credentials.bridge_id.empty() || credentials.token.empty()) {
        throw Error(ErrorKind::service, "Server did not return bridge credentials.");
    }
    // Both go into a header of every later request, where CR LF would add lines of the
    // service's choosing and NUL would cut the value short.
    if (has_control_character(credentials.bridge_id) || has_control_character(credentials.token) ||
        credentials.bridge_id.size() > MAX_CREDENTIAL_BYTES ||
        credentials.token.size() > MAX_CREDENTIAL_BYTES) {
        throw Error(ErrorKind::service, "Server returned invalid bridge credentials.");
    }
    // The service may name another address for this connector, but only one that the worker
    // can reach; anything else ("/", another scheme, a URL with a password) keeps the page's.
    const std::string answered_url =
        without_trailing_slashes(json::text_of(fields.find("server_url")));
    credentials.server_url =
        answered_url.size() <= MAX_CREDENTIAL_BYTES && is_service_url(answered_url) ? answered_url
                                                                                    : base_url;
    return credentials;
}

}  // namespace quillbarrow::cloud
