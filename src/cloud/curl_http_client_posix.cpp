// The HTTP client on libcurl. One easy handle per request, released on every path.

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/http_client.hpp"
#include "cloud/http_common.hpp"

namespace quillbarrow::cloud {

namespace {

void initialise_curl_once() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl could not start: ") +
                                 curl_easy_strerror(result));
    }
}

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

void append_header(HeaderList& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw std::runtime_error("Out of memory building request headers");
    list.release();
    list.reset(extended);
}

// What the callbacks learn while the transfer runs.
struct Transfer {
    int status = 0;
    std::string reason;
    std::string body;
    bool status_rejected = false;
};

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// Reads "HTTP/1.1 404 Not Found" into the transfer's status and reason.
void read_status_line(std::string_view line, Transfer& transfer) {
    const std::size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) return;
    std::string_view rest = line.substr(first_space + 1);
    const std::size_t second_space = rest.find(' ');
    const std::string_view code =
        second_space == std::string_view::npos ? rest : rest.substr(0, second_space);
    int status = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return;
        status = status * 10 + (c - '0');
        if (status > 999) return;
    }
    transfer.status = status;
    transfer.reason =
        second_space == std::string_view::npos ? "" : std::string(rest.substr(second_space + 1));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line = without_line_end(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        read_status_line(line, transfer);
    } else if (line.empty()) {
        // End of one header block. Interim 1xx answers are followed by the real one; any other
        // status outside 2xx ends the transfer before its body is read.
        const bool interim = transfer.status >= 100 && transfer.status < 200;
        if (!interim && (transfer.status < 200 || transfer.status > 299)) {
            transfer.status_rejected = true;
            return 0;
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.body.append(data, size * count);
    return size * count;
}

template <typename Option, typename Argument>
void set_option(CURL* handle, Option option, Argument argument) {
    const CURLcode result = curl_easy_setopt(handle, option, argument);
    if (result != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl option refused: ") +
                                 curl_easy_strerror(result));
    }
}

long whole_seconds_at_least_one(std::chrono::milliseconds duration) {
    const long long seconds = (duration.count() + 999) / 1000;
    return seconds < 1 ? 1L : static_cast<long>(seconds);
}

class CurlHttpClient final : public HttpClient {
public:
    HttpResponse post(const HttpRequest& request) override {
        require_http_scheme(request.url);
        initialise_curl_once();

        EasyHandle handle(curl_easy_init());
        if (!handle) throw std::runtime_error("libcurl could not create a request");
        CURL* curl = handle.get();

        HeaderList headers;
        for (const auto& [name, value] : request.headers)
            append_header(headers, name + ": " + value);
        // No "Expect: 100-continue" round trip for larger bodies.
        append_header(headers, "Expect:");

        Transfer transfer;
        char error_text[CURL_ERROR_SIZE] = {};

        set_option(curl, CURLOPT_URL, request.url.c_str());
        set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        set_option(curl, CURLOPT_FOLLOWLOCATION, 0L);
        set_option(curl, CURLOPT_NOSIGNAL, 1L);
        set_option(curl, CURLOPT_POST, 1L);
        set_option(curl, CURLOPT_POSTFIELDS, request.body.data());
        set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set_option(curl, CURLOPT_HTTPHEADER, headers.get());
        set_option(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
        // Each wait on the answer is bounded, not the whole transfer: give up once no byte has
        // moved for the response time-out.
        set_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set_option(curl, CURLOPT_LOW_SPEED_TIME,
                   whole_seconds_at_least_one(request.response_timeout));
        set_option(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set_option(curl, CURLOPT_HEADERFUNCTION, &on_header);
        set_option(curl, CURLOPT_HEADERDATA, &transfer);
        set_option(curl, CURLOPT_WRITEFUNCTION, &on_body);
        set_option(curl, CURLOPT_WRITEDATA, &transfer);
        set_option(curl, CURLOPT_ERRORBUFFER, error_text);
        // OpenSSL's trust-store variable, which libcurl's built-in bundle path would override.
        if (const char* bundle = std::getenv("SSL_CERT_FILE");
            bundle != nullptr && *bundle != '\0') {
            set_option(curl, CURLOPT_CAINFO, bundle);
        }

        const CURLcode result = curl_easy_perform(curl);
        if (transfer.status_rejected) {
            throw std::runtime_error(status_error_message(transfer.status, transfer.reason));
        }
        if (result != CURLE_OK) {
            throw std::runtime_error(error_text[0] != '\0'
                                         ? std::string(error_text)
                                         : std::string(curl_easy_strerror(result)));
        }
        return HttpResponse{transfer.status, std::move(transfer.reason), std::move(transfer.body)};
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_system_http_client() {
    return std::make_unique<CurlHttpClient>();
}

}  // namespace quillbarrow::cloud
