#pragma once

// A minimal HTTP client: one POST of a JSON body, one answer. One implementation per platform
// (libcurl elsewhere, WinHTTP on Windows).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace quillbarrow::cloud {

struct HttpRequest {
    std::string url;  // http:// or https:// only
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds connect_timeout{15000};
    // The longest time without a byte moving, once connected.
    std::chrono::milliseconds response_timeout{15000};
    // The whole exchange, from the start of connecting to the answer's last byte.
    std::chrono::milliseconds total_timeout{60000};
    // The most body bytes read; a longer answer fails.
    std::size_t max_response_bytes = std::size_t{16} * 1024 * 1024;
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::string body;
};

// An answer whose status lies outside 200..299. Its body was not read. Of kind service.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, std::string_view reason);
    int status() const { return status_; }

private:
    int status_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request and returns the answer. Redirects are not followed. Verifies
    // certificates against the system's trusted roots and uses the system's proxy settings.
    // Throws HttpStatusError for a status outside 200..299 ("HTTP Error 404: Not Found"), an
    // Error of kind bad_request, before sending anything, for another scheme or a control
    // character in the URL or a header; and std::runtime_error for a network or TLS failure, a
    // time-out (the message starts with "timed out" when the service went quiet or the whole
    // exchange ran too long), and a body beyond `max_response_bytes`.
    virtual HttpResponse post(const HttpRequest& request) = 0;
};

// This platform's client.
std::unique_ptr<HttpClient> make_system_http_client();

}  // namespace quillbarrow::cloud
