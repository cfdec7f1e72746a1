#pragma once

// The process environment: getenv on POSIX systems, the Win32 environment block
// (GetEnvironmentVariableW, whose names are case-insensitive) on Windows. One implementation
// per platform.

#include <optional>
#include <string>
#include <string_view>

namespace quillbarrow::platform {

// The variable's value as UTF-8, empty when it is set to nothing; none when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quillbarrow::platform
