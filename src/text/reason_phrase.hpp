#pragma once

#include <string_view>

namespace quillbarrow::text {

// The standard reason phrase of an HTTP status code ("Not Found"), "" for a code without one.
// The one table of the program: the local server's status lines and the HTTP client's
// "HTTP Error 404: Not Found" for an answer that came without a reason both read it.
std::string_view reason_phrase(int status);

}  // namespace quillbarrow::text
