#include "cloud/proxy_settings.hpp"

namespace quillbarrow::cloud {

namespace {

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string proxy_authority(std::string_view value) {
    value = trim_spaces(value);
    if (const std::size_t scheme_end = value.find("://"); scheme_end != std::string_view::npos) {
        value.remove_prefix(scheme_end + 3);
    }
    if (const std::size_t path = value.find('/'); path != std::string_view::npos) {
        value = value.substr(0, path);
    }
    if (const std::size_t at = value.rfind('@'); at != std::string_view::npos) {
        value.remove_prefix(at + 1);
    }
    return std::string(value);
}

std::string bypass_list(std::string_view no_proxy) {
    std::string list;
    while (!no_proxy.empty()) {
        const std::size_t comma = no_proxy.find(',');
        const std::string_view entry = trim_spaces(no_proxy.substr(0, comma));
        no_proxy =
            comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
        if (entry.empty()) continue;
        if (!list.empty()) list += ';';
        if (entry.front() == '.') {
            list += '*';
            list += entry;
        } else {
            list += entry;
            list += ";*.";
            list += entry;
        }
    }
    return list;
}

std::optional<ProxyChoice> proxy_from_environment(UrlScheme scheme,
                                                  const EnvironmentLookup& lookup) {
    std::optional<std::string> value =
        lookup(scheme == UrlScheme::https ? "https_proxy" : "http_proxy");
    if (!value) value = lookup("all_proxy");
    if (!value) return std::nullopt;
    ProxyChoice choice;
    const std::optional<std::string> no_proxy = lookup("no_proxy");
    if (no_proxy && trim_spaces(*no_proxy) == "*") return choice;
    choice.proxy = proxy_authority(*value);
    if (no_proxy) choice.bypass = bypass_list(*no_proxy);
    return choice;
}

}  // namespace quillbarrow::cloud
