// The HTTP client on libcurl. One easy handle per request, released on every path.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "cloud/http_client.hpp"
#include "cloud/http_common.hpp"
#include "platform/environment.hpp"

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

using Clock = std::chrono::steady_clock;

// The most bytes of status line and headers read, as WinHTTP's default allows.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;

// Why the callbacks ended a transfer early.
enum class Stop { none, status_rejected, idle, total_time, too_large, headers_too_large };

// What the callbacks learn while the transfer runs, and the limits they enforce.
struct Transfer {
    int status = 0;
    std::string reason;
    std::string body;
    Stop stop = Stop::none;

    std::size_t max_body_bytes = 0;
    std::size_t header_bytes = 0;
    Clock::duration idle_limit{};
    Clock::time_point deadline{};
    // Set once connected (the connection phase has its own time-out), then at every byte.
    bool connected = false;
    Clock::time_point last_activity{};
    curl_off_t uploaded = 0;

    void moved() { last_activity = Clock::now(); }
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
    transfer.moved();
    transfer.header_bytes += length;
    if (transfer.header_bytes > MAX_HEADER_BYTES) {
        transfer.stop = Stop::headers_too_large;
        return 0;
    }
    const std::string_view line = without_line_end(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        read_status_line(line, transfer);
    } else if (line.empty()) {
        // End of one header block. Interim 1xx answers are followed by the real one; any other
        // status outside 2xx ends the transfer before its body is read.
        const bool interim = transfer.status >= 100 && transfer.status < 200;
        if (!interim && (transfer.status < 200 || transfer.status > 299)) {
            transfer.stop = Stop::status_rejected;
            return 0;
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.moved();
    if (length > transfer.max_body_bytes - transfer.body.size()) {
        transfer.stop = Stop::too_large;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

// Called once the connection is made, right before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.moved();
    return CURL_PREREQFUNC_OK;
}

// Called often during the transfer, and about once a second while nothing moves. libcurl's own
// low-speed limit is an average over a window, so a service that sends a little now and then
// would be cut off while it still answers; this ends the transfer only when no byte has moved
// for the whole idle limit, or when the total time is up.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (now >= transfer.deadline) {
        transfer.stop = Stop::total_time;
        return 1;
    }
    if (!transfer.connected) return 0;
    if (uploaded != transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.last_activity = now;
    }
    if (now - transfer.last_activity >= transfer.idle_limit) {
        transfer.stop = Stop::idle;
        return 1;
    }
    return 0;
}

template <typename Option, typename Argument>
void set_option(CURL* handle, Option option, Argument argument) {
    const CURLcode result = curl_easy_setopt(handle, option, argument);
    if (result != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl option refused: ") +
                                 curl_easy_strerror(result));
    }
}

// At least 1: libcurl reads 0 as its own default of minutes.
long positive_milliseconds(std::chrono::milliseconds duration) {
    return duration.count() < 1 ? 1L : static_cast<long>(duration.count());
}

// The failure of a transfer that a callback ended.
[[noreturn]] void fail_stopped(const Transfer& transfer, const HttpRequest& request) {
    switch (transfer.stop) {
        case Stop::status_rejected:
            throw HttpStatusError(transfer.status, transfer.reason);
        case Stop::idle:
            throw std::runtime_error(std::string(IDLE_TIMEOUT_MESSAGE));
        case Stop::total_time:
            throw std::runtime_error(total_timeout_message(request.total_timeout));
        case Stop::too_large:
            throw std::runtime_error(response_too_large_message(request.max_response_bytes));
        case Stop::headers_too_large:
            throw std::runtime_error("Server response headers are too large");
        case Stop::none:
            break;
    }
    throw std::logic_error("transfer was not stopped");
}

// The request's own headers, and no "Expect: 100-continue" round trip for larger bodies.
HeaderList request_headers(const HttpRequest& request) {
    HeaderList headers;
    for (const auto& [name, value] : request.headers) append_header(headers, name + ": " + value);
    append_header(headers, "Expect:");
    return headers;
}

// Everything libcurl is told about one request: what to send, the limits, and the callbacks
// that fill `transfer`. `headers`, `transfer` and `error_text` must outlive the transfer.
void set_request_options(CURL* curl, const HttpRequest& request, const HeaderList& headers,
                         Transfer& transfer, char* error_text) {
    set_option(curl, CURLOPT_URL, request.url.c_str());
    set_option(curl, CURLOPT_USERAGENT, build::USER_AGENT);
    set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(curl, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(curl, CURLOPT_NOSIGNAL, 1L);
    set_option(curl, CURLOPT_POST, 1L);
    set_option(curl, CURLOPT_POSTFIELDS, request.body.data());
    set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set_option(curl, CURLOPT_HTTPHEADER, headers.get());
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS,
               positive_milliseconds(std::min(request.connect_timeout, request.total_timeout)));
    set_option(curl, CURLOPT_PREREQFUNCTION, &on_connected);
    set_option(curl, CURLOPT_PREREQDATA, &transfer);
    set_option(curl, CURLOPT_NOPROGRESS, 0L);
    set_option(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set_option(curl, CURLOPT_XFERINFODATA, &transfer);
    set_option(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set_option(curl, CURLOPT_HEADERFUNCTION, &on_header);
    set_option(curl, CURLOPT_HEADERDATA, &transfer);
    set_option(curl, CURLOPT_WRITEFUNCTION, &on_body);
    set_option(curl, CURLOPT_WRITEDATA, &transfer);
    set_option(curl, CURLOPT_ERRORBUFFER, error_text);
    // OpenSSL's trust-store variable, which libcurl's built-in bundle path would override.
    // (libcurl copies the string.)
    if (const auto bundle = platform::environment_variable("SSL_CERT_FILE");
        bundle && !bundle->empty()) {
        set_option(curl, CURLOPT_CAINFO, bundle->c_str());
    }
}

class CurlHttpClient final : public HttpClient {
public:
    HttpResponse post(const HttpRequest& request) override {
        require_sendable(request);
        initialise_curl_once();

        EasyHandle handle(curl_easy_init());
        if (!handle) throw std::runtime_error("libcurl could not create a request");
        const HeaderList headers = request_headers(request);
        Transfer transfer;
        transfer.max_body_bytes = request.max_response_bytes;
        transfer.idle_limit = request.response_timeout;
        transfer.deadline = Clock::now() + request.total_timeout;
        char error_text[CURL_ERROR_SIZE] = {};
        set_request_options(handle.get(), request, headers, transfer, error_text);

        const CURLcode result = curl_easy_perform(handle.get());
        if (transfer.stop != Stop::none) fail_stopped(transfer, request);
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
