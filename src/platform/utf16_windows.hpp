#pragma once

// UTF-8 and the UTF-16 of the Windows API. Only the Windows units include this.

#include <string>
#include <string_view>

namespace quillbarrow::platform {

// Ill-formed input becomes U+FFFD. Throws std::runtime_error for text too long for the API's
// int lengths.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace quillbarrow::platform
