#pragma once

// UTF-8 and the UTF-16 of the Windows API, and the system's text for an error code. Only the
// Windows units include this.

#include <windows.h>

#include <string>
#include <string_view>

namespace quillbarrow::text {

// Throws std::runtime_error for text too long for the API's int lengths.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for an error code, without its trailing line break, looked up in
// `module`'s message table as well when one is given; "Windows error N" when there is none.
std::string system_message(DWORD code, HMODULE module = nullptr);

}  // namespace quillbarrow::text
