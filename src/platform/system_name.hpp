#pragma once

#include <string>

namespace quillbarrow::platform {

// The operating system's name: "Windows" on Windows, the kernel's name (uname) elsewhere.
std::string system_name();

}  // namespace quillbarrow::platform
