#pragma once

// The process environment as the connector reads it: getenv on POSIX systems, the Win32
// environment block (GetEnvironmentVariableW) on Windows. One implementation per platform.

#include <optional>
#include <string>

namespace quillbarrow::testing {

// The variable's value as UTF-8, or nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable, or with nullopt removes it. An empty value is set, not removed.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace quillbarrow::testing
