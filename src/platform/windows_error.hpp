#pragma once

// Windows error codes: the system's texts for them, a std::error_category that words them so,
// and the throw of the last one. Only the Windows units include this.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace quillbarrow::platform {

// The system's message for an error code, without its trailing line break, looked up in
// `module`'s message table as well when one is given; "Windows error N" when there is none.
std::string system_message(DWORD code, HMODULE module = nullptr);

// GetLastError() codes, with system_message's texts as their messages.
const std::error_category& windows_category();
std::error_code windows_error(DWORD code);

// Throws for the calling thread's last error: std::system_error "<call> failed: <the system's
// message>" that keeps the code, or std::runtime_error "<call> failed without an error code"
// when the call set none (as GDI calls often don't, and Wine's EnumJobs). Call it straight after
// the failed call.
[[noreturn]] void throw_last_windows_error(std::string_view call);

}  // namespace quillbarrow::platform
