// The proxy environment variables in WinHTTP's forms: pure string logic, tested everywhere.

#include "cloud/proxy_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillbarrow::cloud {
namespace {

TEST(ProxySettings, ProxyAuthorityDropsSchemeCredentialsAndPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"proxy:3128", "proxy:3128"},
        {"http://proxy.shop.lan:3128", "proxy.shop.lan:3128"},
        {"  http://user:p@ss@proxy:8080/path?x=1 ", "proxy:8080"},  // the last @ ends them
        {"socks5://10.0.0.1:1080/", "10.0.0.1:1080"},
        {"\thttps://[::1]:3128", "[::1]:3128"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(proxy_authority(value), expected) << value;
}

TEST(ProxySettings, NoProxyBecomesABypassListOfNamesAndTheirSubdomains) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"localhost", "localhost;*.localhost"},
        {".example.com", "*.example.com"},
        {" localhost , .shop.lan,,10.0.0.5 ",
         "localhost;*.localhost;*.shop.lan;10.0.0.5;*.10.0.0.5"},
        {",", ""},
    };
    for (const auto& [no_proxy, expected] : cases) {
        EXPECT_EQ(bypass_list(no_proxy), expected) << no_proxy;
    }
}

TEST(ProxySettings, TheSchemesVariableWinsThenAllProxyAndNoProxyStarMeansDirect) {
    using Variables = std::map<std::string, std::string, std::less<>>;
    struct Case {
        Variables variables;
        UrlScheme scheme;
        std::optional<ProxyChoice> expected;
    };
    const std::vector<Case> cases = {
        {{}, UrlScheme::https, std::nullopt},
        {{{"no_proxy", "localhost"}}, UrlScheme::https, std::nullopt},
        {{{"http_proxy", "http://plain:80"}}, UrlScheme::https, std::nullopt},
        {{{"http_proxy", "http://plain:80"}, {"https_proxy", "http://secure:443"}},
         UrlScheme::https,
         ProxyChoice{"secure:443", ""}},
        {{{"http_proxy", "http://plain:80"}, {"https_proxy", "http://secure:443"}},
         UrlScheme::http,
         ProxyChoice{"plain:80", ""}},
        {{{"all_proxy", "http://every:3128"}, {"no_proxy", ".lan"}},
         UrlScheme::http,
         ProxyChoice{"every:3128", "*.lan"}},
        {{{"https_proxy", "http://secure:443"}, {"no_proxy", " * "}},
         UrlScheme::https,
         ProxyChoice{"", ""}},
    };
    for (const Case& c : cases) {
        const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = c.variables.find(name);
            if (found == c.variables.end()) return std::nullopt;
            return found->second;
        };
        const std::optional<ProxyChoice> choice = proxy_from_environment(c.scheme, lookup);
        ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.variables.size();
        if (!choice) continue;
        EXPECT_EQ(choice->proxy, c.expected->proxy);
        EXPECT_EQ(choice->bypass, c.expected->bypass);
    }
}

}  // namespace
}  // namespace quillbarrow::cloud
