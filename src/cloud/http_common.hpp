#pragma once

// Pieces that both HTTP client implementations share: the scheme check and the wording of a
// rejected status.

#include <string>
#include <string_view>

namespace quillbarrow::cloud {

enum class UrlScheme { http, https };

// The URL's scheme when it is http or https (in any letter case). Throws std::runtime_error
// otherwise, naming the scheme but never the rest of the URL, which may hold credentials.
UrlScheme require_http_scheme(std::string_view url);

// The standard reason phrase of a status code, "" for codes without one.
std::string_view standard_reason(int status);

// "HTTP Error 404: Not Found": the reason as the server sent it, else the standard phrase.
std::string status_error_message(int status, std::string_view reason);

}  // namespace quillbarrow::cloud
