#pragma once

// A minimal HTTP client: one POST of a JSON body, one answer. One implementation per platform
// (libcurl elsewhere, WinHTTP on Windows).

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillbarrow::cloud {

struct HttpRequest {
    std::string url;  // http:// or https:// only
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds response_timeout{15000};  // for each wait on the response
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request and returns the answer. Redirects are not followed. Verifies
    // certificates against the system's trusted roots and uses the system's proxy settings.
    // Throws std::runtime_error for any other scheme, a network or TLS failure, a time-out, and
    // a status outside 200..299 ("HTTP Error 404: Not Found"), whose body is not read.
    virtual HttpResponse post(const HttpRequest& request) = 0;
};

// This platform's client.
std::unique_ptr<HttpClient> make_system_http_client();

}  // namespace quillbarrow::cloud
