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

#include "cloud/http_client.hpp"
#include "cloud/http_common.hpp"
#include "connector.hpp"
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

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
    if (written == 0 || written >= needed) return std::nullopt;
    value.resize(written);
    if (value.empty()) return std::nullopt;
    return value;
}

std::wstring_view trim_spaces(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    return text;
}

// "http://user:pass@proxy:3128/" -> "proxy:3128", the form WinHTTP takes.
std::wstring proxy_authority(std::wstring_view value) {
    value = trim_spaces(value);
    if (const std::size_t scheme_end = value.find(L"://"); scheme_end != std::wstring_view::npos) {
        value.remove_prefix(scheme_end + 3);
    }
    if (const std::size_t path = value.find(L'/'); path != std::wstring_view::npos) {
        value = value.substr(0, path);
    }
    if (const std::size_t at = value.rfind(L'@'); at != std::wstring_view::npos) {
        value.remove_prefix(at + 1);
    }
    return std::wstring(value);
}

// no_proxy ("localhost,.example.com") as a WinHTTP bypass list ("localhost;*.localhost;...").
std::wstring bypass_list(std::wstring_view no_proxy) {
    std::wstring list;
    while (!no_proxy.empty()) {
        const std::size_t comma = no_proxy.find(L',');
        const std::wstring_view entry = trim_spaces(no_proxy.substr(0, comma));
        no_proxy =
            comma == std::wstring_view::npos ? std::wstring_view() : no_proxy.substr(comma + 1);
        if (entry.empty()) continue;
        if (!list.empty()) list += L';';
        if (entry.front() == L'.') {
            list += L'*';
            list += entry;
        } else {
            list += entry;
            list += L";*.";
            list += entry;
        }
    }
    return list;
}

struct ProxyChoice {
    std::wstring proxy;   // empty: connect directly
    std::wstring bypass;  // hosts reached directly even with a proxy
};

// The proxy environment variables, as command-line tools read them.
std::optional<ProxyChoice> proxy_from_environment(UrlScheme scheme) {
    std::optional<std::wstring> value = scheme == UrlScheme::https
                                            ? environment_variable(L"https_proxy")
                                            : environment_variable(L"http_proxy");
    if (!value) value = environment_variable(L"all_proxy");
    if (!value) return std::nullopt;
    ProxyChoice choice;
    const std::optional<std::wstring> no_proxy = environment_variable(L"no_proxy");
    if (no_proxy && trim_spaces(*no_proxy) == L"*") return choice;
    choice.proxy = proxy_authority(*value);
    if (no_proxy) choice.bypass = bypass_list(*no_proxy);
    return choice;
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
                return {proxy.get(), bypass ? std::wstring(bypass.get()) : std::wstring()};
            }
            return {};
        }
    }
    if (fixed_proxy) {
        return {fixed_proxy.get(),
                fixed_bypass ? std::wstring(fixed_bypass.get()) : std::wstring()};
    }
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

class WinHttpClient final : public HttpClient {
public:
    HttpResponse post(const HttpRequest& request) override {
        const UrlScheme scheme = require_sendable(request);
        const Limits limits(request);
        std::wstring url = platform::to_wide(request.url);

        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("Reading the URL");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        const std::wstring agent =
            platform::to_wide(std::string("Quillbarrow-Printer-Connector/") + VERSION);
        InternetHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) fail("WinHttpOpen");
        limits.limit_session(session.get());

        InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) fail("WinHttpConnect");
        InternetHandle handle(WinHttpOpenRequest(
            connection.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, scheme == UrlScheme::https ? WINHTTP_FLAG_SECURE : 0));
        if (!handle) fail("WinHttpOpenRequest");

        DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy,
                              sizeof(redirect_policy))) {
            fail("Turning off redirects");
        }

        std::optional<ProxyChoice> proxy = proxy_from_environment(scheme);
        if (!proxy) proxy = proxy_from_user_settings(session.get(), url);
        if (!proxy->proxy.empty()) {
            WINHTTP_PROXY_INFO info{};
            info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            info.lpszProxy = proxy->proxy.data();
            info.lpszProxyBypass = proxy->bypass.empty() ? nullptr : proxy->bypass.data();
            if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
                fail("Setting the proxy");
            }
        }

        std::wstring headers;
        for (const auto& [name, value] : request.headers)
            headers += platform::to_wide(name + ": " + value + "\r\n");
        limits.before_waiting(handle.get());
        if (!WinHttpSendRequest(
                handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                static_cast<DWORD>(headers.size()), const_cast<char*>(request.body.data()),
                static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()),
                0)) {
            limits.fail_waiting("Sending the request");
        }
        limits.before_waiting(handle.get());
        if (!WinHttpReceiveResponse(handle.get(), nullptr)) {
            limits.fail_waiting("Receiving the response");
        }

        DWORD status = 0;
        DWORD status_size = sizeof(status);
        if (!WinHttpQueryHeaders(
                handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
            fail("Reading the status");
        }
        HttpResponse response;
        response.status = static_cast<int>(status);
        response.reason = platform::to_utf8(query_text(handle.get(), WINHTTP_QUERY_STATUS_TEXT));
        if (response.status < 200 || response.status > 299) {
            throw HttpStatusError(response.status, response.reason);
        }

        std::vector<char> chunk;
        for (;;) {
            limits.before_waiting(handle.get());
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(handle.get(), &available)) {
                limits.fail_waiting("Reading the response");
            }
            if (available == 0) break;
            // One byte past the limit is enough to know that the answer is too long.
            const std::size_t room = request.max_response_bytes - response.body.size();
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, room + 1));
            chunk.resize(wanted);
            DWORD read = 0;
            if (!WinHttpReadData(handle.get(), chunk.data(), wanted, &read)) {
                limits.fail_waiting("Reading the response");
            }
            if (read == 0) break;
            if (read > room) {
                throw std::runtime_error(response_too_large_message(request.max_response_bytes));
            }
            response.body.append(chunk.data(), read);
        }
        return response;
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_system_http_client() {
    return std::make_unique<WinHttpClient>();
}

}  // namespace quillbarrow::cloud
