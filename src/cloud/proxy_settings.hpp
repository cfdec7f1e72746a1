#pragma once

// The proxy environment variables as command-line tools read them (http_proxy, https_proxy,
// all_proxy, no_proxy), put in the forms that WinHTTP takes. Portable string logic, so that
// every system's suite tests it; only the WinHTTP client uses it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_common.hpp"

namespace quillbarrow::cloud {

struct ProxyChoice {
    std::string proxy;   // "host:port"; empty: connect directly
    std::string bypass;  // hosts reached directly even with a proxy, ';'-separated
};

// A variable's value; none when it is unset or empty.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// "http://user:pass@proxy:3128/" -> "proxy:3128": no scheme, credentials or path.
std::string proxy_authority(std::string_view value);

// no_proxy ("localhost, .example.com") as a bypass list ("localhost;*.localhost;*.example.com"):
// a name covers itself and its subdomains, a leading dot the subdomains alone.
std::string bypass_list(std::string_view no_proxy);

// The proxy that the environment names for `scheme` (https_proxy or http_proxy, else
// all_proxy), with no_proxy as its bypass list; a direct connection (an empty proxy) when
// no_proxy is "*"; none when the environment names no proxy.
std::optional<ProxyChoice> proxy_from_environment(UrlScheme scheme,
                                                  const EnvironmentLookup& lookup);

}  // namespace quillbarrow::cloud
