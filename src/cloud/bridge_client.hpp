#pragma once

// The print-bridge protocol: authenticated requests to the cloud service, the ticket exchange
// and the rules for its answer, and the value rules its messages share.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/http_client.hpp"
#include "error.hpp"
#include "json/value.hpp"
#include "services.hpp"

namespace quillbarrow::cloud {

inline constexpr std::string_view CONNECT_WITH_TICKET_PATH =
    "/api/print-bridge/connect-with-ticket";
inline constexpr std::string_view HEARTBEAT_PATH = "/api/print-bridge/heartbeat";
inline constexpr std::string_view NEXT_JOB_PATH = "/api/print-bridge/jobs/next";

// The text without any trailing "/".
std::string without_trailing_slashes(std::string_view text);

// True for a URL that can be the service's base: http or https (any letter case), a host, no
// user name or password, no query or fragment (the paths are appended to it), and only
// characters that a URL may hold.
bool is_service_url(std::string_view url);

// A 2xx answer whose body isn't UTF-8 JSON: the service answered, but not with anything usable.
class InvalidAnswerError : public Error {
public:
    explicit InvalidAnswerError(const std::string& message) : Error(ErrorKind::service, message) {}
};

// "Connector is not paired": no request was sent, for want of credentials. Of kind service: the
// service can't be asked. The worker ends its cycle quietly on it.
class NotPairedError : public Error {
public:
    NotPairedError() : Error(ErrorKind::service, "Connector is not paired") {}
};

// POSTs the payload as one-line JSON to the URL and returns the parsed answer. Throws what the
// client throws (HttpStatusError for a status outside 2xx, bad_request for a URL it can't send
// to), with every failure that has no kind made one of kind service, and InvalidAnswerError for
// a body that isn't UTF-8 JSON.
json::Value post_json(HttpClient& http, const std::string& url,
                      std::vector<std::pair<std::string, std::string>> headers,
                      const json::Value& payload);

// Sends one authenticated message to the configured service (configuration read anew).
// Throws NotPairedError without sending when server_url, bridge_id or token is empty.
json::Value server_request(Services& services, std::string_view path, const json::Value& payload);

// What a ticket exchange gives the connector to store.
struct BridgeCredentials {
    std::string bridge_id;
    std::string token;
    std::string server_url;  // the service's base for every later request
};

// Exchanges a connection ticket at `base_url` (no trailing "/"), sent without credentials, and
// reads the answer: it must be an object whose `success` is true, with non-empty `bridge_id`
// and `token` (trimmed) free of control characters. Its `server_url` replaces `base_url` only
// when it is a usable service address. Throws what post_json throws, and an Error of kind service
// with the message the page is shown: the answer's `error` (or "Could not exchange connection
// ticket.") for a refusal, "Server did not return bridge credentials." or "Server returned
// invalid bridge credentials.".
BridgeCredentials exchange_ticket(HttpClient& http, const std::string& base_url,
                                  std::string_view ticket);

}  // namespace quillbarrow::cloud
