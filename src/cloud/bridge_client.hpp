#pragma once

// The print-bridge protocol: authenticated requests to the cloud service, the ticket exchange,
// and the value rules its messages share.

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
    explicit InvalidAnswerError(const std::string& message) : Error(ErrorKind::upstream, message) {}
};

// "Connector is not paired": no request was sent, for want of credentials.
class NotPairedError : public std::runtime_error {
public:
    NotPairedError() : std::runtime_error("Connector is not paired") {}
};

// POSTs the payload as one-line JSON to the URL and returns the parsed answer. Throws what the
// client throws (HttpStatusError for a status outside 2xx, bad_request for a URL it can't send
// to), with every failure that has no kind made one of kind upstream, and InvalidAnswerError for
// a body that isn't UTF-8 JSON.
json::Value post_json(HttpClient& http, const std::string& url,
                      std::vector<std::pair<std::string, std::string>> headers,
                      const json::Value& payload);

// Sends one authenticated message to the configured service (configuration read anew).
// Throws NotPairedError without sending when server_url, bridge_id or token is empty.
json::Value server_request(Services& services, std::string_view path, const json::Value& payload);

// Exchanges a connection ticket at `base_url`, sent without credentials. Returns the answer.
json::Value exchange_ticket(HttpClient& http, std::string_view base_url, std::string_view ticket);

}  // namespace quillbarrow::cloud
