#pragma once

// Pieces that both HTTP client implementations share: the checks before sending, the wording
// of a rejected status, and the wording of the limits.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/http_client.hpp"

namespace quillbarrow::cloud {

enum class UrlScheme { http, https };

// The URL's scheme when it is http or https (in any letter case). Throws bad_request
// otherwise, naming the scheme but never the rest of the URL, which may hold credentials.
UrlScheme require_http_scheme(std::string_view url);

// What a client checks before it sends anything: the URL's scheme (returned), and no control
// character (below U+0020, or U+007F) in the URL or in a header, where CR LF would add header
// lines of someone else's choosing and NUL would cut a value short. Header names must be HTTP
// tokens. Throws bad_request naming the header, never its value.
UrlScheme require_sendable(const HttpRequest& request);

// True when the text holds a byte below U+0020 (CR, LF, NUL, tab, ...) or U+007F.
bool has_control_character(std::string_view text);

// The failure when the service went quiet: no byte moved for the response time-out.
inline constexpr std::string_view IDLE_TIMEOUT_MESSAGE = "timed out";

// "timed out: no complete answer within 60 s".
std::string total_timeout_message(std::chrono::milliseconds total);

// "Server response is too large (more than 16 MiB)".
std::string response_too_large_message(std::size_t limit);

// "HTTP Error 404: Not Found": the reason as the server sent it, else the standard phrase.
std::string status_error_message(int status, std::string_view reason);

}  // namespace quillbarrow::cloud
