#pragma once

// The error of the system call that just failed, kept with its code (as fmt's system_error
// does): errno on POSIX systems, GetLastError() on Windows, in a category whose messages are
// the system's own texts. One implementation per platform.

#include <string>
#include <string_view>
#include <system_error>

namespace quillbarrow::platform {

// The calling thread's last system error. Read it straight after the failed call, before
// anything else can change it.
std::error_code last_system_error();

// Throws std::system_error with `error`, whose what() is "<what>: <the system's text>".
[[noreturn]] inline void throw_system_error(std::string_view what, std::error_code error) {
    throw std::system_error(error, std::string(what));
}

// throw_system_error with last_system_error().
[[noreturn]] inline void throw_last_system_error(std::string_view what) {
    throw_system_error(what, last_system_error());
}

}  // namespace quillbarrow::platform
