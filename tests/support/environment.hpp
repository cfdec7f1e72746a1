#pragma once

// Setting the process environment that platform::environment_variable reads: setenv on POSIX
// systems, the Win32 environment block on Windows. One implementation per platform.

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace quillbarrow::testing {

using platform::environment_variable;

// Sets the variable, or with nullopt removes it. An empty value is set, not removed.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace quillbarrow::testing
