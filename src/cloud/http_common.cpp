#include "cloud/http_common.hpp"

#include "text/ascii.hpp"
#include "text/bounded.hpp"
#include "text/reason_phrase.hpp"
#include "text/time_text.hpp"

namespace quillbarrow::cloud {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_scheme_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// A character of an HTTP token, the grammar of header names.
bool is_token_char(char c) {
    return is_alpha(c) || is_digit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool has_control_character(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

HttpStatusError::HttpStatusError(int status, std::string_view reason)
    : Error(ErrorKind::service, status_error_message(status, reason)), status_(status) {}

UrlScheme require_http_scheme(std::string_view url) {
    const std::size_t colon = url.find("://");
    std::string scheme;
    bool well_formed = colon != std::string_view::npos && colon > 0 && is_alpha(url[0]);
    if (well_formed) {
        for (char c : url.substr(0, colon)) {
            if (!is_scheme_char(c)) {
                well_formed = false;
                break;
            }
            scheme.push_back(text::lower_ascii(c));
        }
    }
    if (!well_formed) {
        throw Error(ErrorKind::bad_request, "Unsupported URL: it has no http or https scheme");
    }
    if (scheme == "http") return UrlScheme::http;
    if (scheme == "https") return UrlScheme::https;
    throw Error(ErrorKind::bad_request, "Unsupported URL scheme: " + scheme);
}

UrlScheme require_sendable(const HttpRequest& request) {
    const UrlScheme scheme = require_http_scheme(request.url);
    if (has_control_character(request.url)) {
        throw Error(ErrorKind::bad_request, "Unsupported URL: it holds a control character");
    }
    for (const auto& [name, value] : request.headers) {
        bool token = !name.empty();
        for (char c : name) token = token && is_token_char(c);
        if (!token)
            throw Error(ErrorKind::bad_request,
                        "Refusing to send a request header with an invalid name");
        if (has_control_character(value)) {
            throw Error(ErrorKind::bad_request, "Refusing to send the " + name +
                                                    " header: its value holds a control character");
        }
    }
    return scheme;
}

std::string total_timeout_message(std::chrono::milliseconds total) {
    return "timed out: no complete answer within " + text::duration_text(total);
}

std::string response_too_large_message(std::size_t limit) {
    constexpr std::size_t MIB = 1024 * 1024;
    const std::string size =
        limit % MIB == 0 ? std::to_string(limit / MIB) + " MiB" : std::to_string(limit) + " bytes";
    return "Server response is too large (more than " + size + ")";
}

std::string status_error_message(int status, std::string_view reason) {
    if (reason.empty()) reason = text::reason_phrase(status);
    std::string message = "HTTP Error " + std::to_string(status) + ":";
    if (!reason.empty()) {
        message += ' ';
        message += text::bounded(reason);  // the service's own words
    }
    return message;
}

}  // namespace quillbarrow::cloud
