// The HTTP client on WinHTTP. Session, connection and request handles are opened per request
// and closed on every path.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_config.hpp"
#include "cloud/http_client.hpp"
#include "cloud/http_common.hpp"
#include "cloud/proxy_settings.hpp"
#include "platform/environment.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"

namespace quillbarrow::cloud {

namespace {

struct InternetHandleCloser {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

struct GlobalStringFreer {
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
using GlobalString = std::unique_ptr<wchar_t, GlobalStringFreer>;

using Clock = std::chrono::steady_clock;

// WinHTTP's error codes (and the Win32 codes it passes on), worded from WinHTTP's own message
// table, since the system's table has no text for the 12xxx codes.
class WinHttpErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "winhttp"; }
    std::string message(int code) const override {
        std::string text =
            platform::system_message(static_cast<DWORD>(code), GetModuleHandleW(L"winhttp.dll"));
        while (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    }
};

const std::error_category& winhttp_category() {
    static const WinHttpErrorCategory category;
    return category;
}

// "Sending the request failed: A connection with the server could not be established", as a
// std::system_error that keeps the code.
[[noreturn]] void fail_with(std::string_view step, DWORD code) {
    throw std::system_error(static_cast<int>(code), winhttp_category(),
                            std::string(step) + " failed");
}

[[noreturn]] void fail(std::string_view step) {
    fail_with(step, GetLastError());
}

// The proxy environment variables; an empty one counts as unset.
std::optional<ProxyChoice> environment_proxy(UrlScheme scheme) {
    return proxy_from_environment(scheme, [](std::string_view name) {
        std::optional<std::string> value = platform::environment_variable(name);
        if (value && value->empty()) value.reset();
        return value;
    });
}

std::string utf8_or_empty(const wchar_t* text) {
    return text != nullptr ? platform::to_utf8(text) : std::string();
}

// The user's Internet settings: a proxy script or auto-detection first, then a fixed proxy.
ProxyChoice proxy_from_user_settings(HINTERNET session, const std::wstring& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {};
    const GlobalString auto_config_url(settings.lpszAutoConfigUrl);
    const GlobalString fixed_proxy(settings.lpszProxy);
    const GlobalString fixed_bypass(settings.lpszProxyBypass);

    if (settings.fAutoDetect || auto_config_url) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (auto_config_url) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = auto_config_url.get();
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO found{};
        if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &found)) {
            const GlobalString proxy(found.lpszProxy);
            const GlobalString bypass(found.lpszProxyBypass);
            if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy) {
                return {platform::to_utf8(proxy.get()), utf8_or_empty(bypass.get())};
            }
            return {};
        }
    }
    if (fixed_proxy)
        return {platform::to_utf8(fixed_proxy.get()), utf8_or_empty(fixed_bypass.get())};
    return {};
}

int milliseconds(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count <= 0) return 1;
    if (count > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<int>(count);
}

// The request's time limits. WinHTTP's own time-outs bound each wait: its receive time-out
// applies to each read from the socket, so it already means "no byte moved for so long". The
// whole exchange has no time-out of its own there, so every wait is shortened to what is left
// of the total before it begins.
class Limits {
public:
    explicit Limits(const HttpRequest& request)
        : request_(request), deadline_(Clock::now() + request.total_timeout) {}

    // The session's waits: name resolution and connecting happen inside the first send.
    void limit_session(HINTERNET session) const { set_timeouts(session); }

    // Sets the request's waits for its next blocking call; throws once the total time is up.
    void before_waiting(HINTERNET request) const {
        // The wait for the whole head, which WinHTTP otherwise allows 90 s.
        DWORD head_ms = static_cast<DWORD>(set_timeouts(request));
        if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms,
                              sizeof(head_ms))) {
            fail("Setting the response time-out");
        }
    }

    // The failure of a blocking call: a time-out in the words the libcurl client uses.
    [[noreturn]] void fail_waiting(std::string_view step) const {
        const DWORD code = GetLastError();
        if (code == ERROR_WINHTTP_TIMEOUT) {
            if (Clock::now() >= deadline_) {
                throw std::runtime_error(total_timeout_message(request_.total_timeout));
            }
            throw std::runtime_error(std::string(IDLE_TIMEOUT_MESSAGE));
        }
        fail_with(step, code);
    }

private:
    // Each wait is its own time-out or what is left of the total, whichever is shorter. Returns
    // what is left, in milliseconds.
    int set_timeouts(HINTERNET handle) const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error(total_timeout_message(request_.total_timeout));
        }
        const int left_ms = milliseconds(left);
        const int connect_ms = std::min(milliseconds(request_.connect_timeout), left_ms);
        const int receive_ms = std::min(milliseconds(request_.response_timeout), left_ms);
        if (!WinHttpSetTimeouts(handle, connect_ms, connect_ms, receive_ms, receive_ms)) {
            fail("WinHttpSetTimeouts");
        }
        return left_ms;
    }

    const HttpRequest& request_;
    Clock::time_point deadline_;
};

std::wstring query_text(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

// Where a request goes, from its URL.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query; "/" at least
};

Target crack_url(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("Reading the URL");
    Target target{std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
                  std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)};
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    return target;
}

// A POST request handle on `connection` that never follows a redirect.
InternetHandle open_request(HINTERNET connection, const Target& target, UrlScheme scheme) {
    InternetHandle handle(WinHttpOpenRequest(connection, L"POST", target.path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             scheme == UrlScheme::https ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) fail("WinHttpOpenRequest");
    DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy,
                          sizeof(redirect_policy))) {
        fail("Turning off redirects");
    }
    return handle;
}

// The proxy from the environment, else from the user's settings; none: connect directly.
void choose_proxy(HINTERNET session, HINTERNET request, UrlScheme scheme, const std::wstring& url) {
    std::optional<ProxyChoice> proxy = environment_proxy(scheme);
    if (!proxy) proxy = proxy_from_user_settings(session, url);
    if (proxy->proxy.empty()) return;
    std::wstring name = platform::to_wide(proxy->proxy);
    std::wstring bypass = platform::to_wide(proxy->bypass);
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = name.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : bypass.data();
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
        fail("Setting the proxy");
    }
}

// Sends the headers and body, and waits for the answer's head.
void send_request(HINTERNET handle, const HttpRequest& request, const Limits& limits) {
    std::wstring headers;
    for (const auto& [name, value] : request.headers)
        headers += platform::to_wide(name + ": " + value + "\r\n");
    limits.before_waiting(handle);
    if (!WinHttpSendRequest(
            handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), const_cast<char*>(request.body.data()),
            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0)) {
        limits.fail_waiting("Sending the request");
    }
    limits.before_waiting(handle);
    if (!WinHttpReceiveResponse(handle, nullptr)) limits.fail_waiting("Receiving the response");
}

// The answer's status and reason; throws HttpStatusError for one outside 2xx.
HttpResponse read_status(HINTERNET handle) {
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
        fail("Reading the status");
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    response.reason = platform::to_utf8(query_text(handle, WINHTTP_QUERY_STATUS_TEXT));
    if (response.status < 200 || response.status > 299) {
        throw HttpStatusError(response.status, response.reason);
    }
    return response;
}

// Reads the body into `response`, failing beyond the request's limit.
void read_body(HINTERNET handle, const HttpRequest& request, const Limits& limits,
               HttpResponse& response) {
    std::vector<char> chunk;
    for (;;) {
        limits.before_waiting(handle);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(handle, &available)) {
            limits.fail_waiting("Reading the response");
        }
        if (available == 0) return;
        // One byte past the limit is enough to know that the answer is too long.
        const std::size_t room = request.max_response_bytes - response.body.size();
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, room + 1));
        chunk.resize(wanted);
        DWORD read = 0;
        if (!WinHttpReadData(handle, chunk.data(), wanted, &read)) {
            limits.fail_waiting("Reading the response");
        }
        if (read == 0) return;
        if (read > room) {
            throw std::runtime_error(response_too_large_message(request.max_response_bytes));
        }
        response.body.append(chunk.data(), read);
    }
}

class WinHttpClient final : public HttpClient {
public:
    HttpResponse post(const HttpRequest& request) override {
        const UrlScheme scheme = require_sendable(request);
        const Limits limits(request);
        const std::wstring url = platform::to_wide(request.url);
        const Target target = crack_url(url);

        const std::wstring agent = platform::to_wide(build::USER_AGENT);
        InternetHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) fail("WinHttpOpen");
        limits.limit_session(session.get());
        InternetHandle connection(
            WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
        if (!connection) fail("WinHttpConnect");
        const InternetHandle handle = open_request(connection.get(), target, scheme);
        choose_proxy(session.get(), handle.get(), scheme, url);

        send_request(handle.get(), request, limits);
        HttpResponse response = read_status(handle.get());
        read_body(handle.get(), request, limits, response);
        return response;
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_system_http_client() {
    return std::make_unique<WinHttpClient>();
}

}  // namespace quillbarrow::cloud
