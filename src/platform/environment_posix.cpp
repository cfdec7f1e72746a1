#include <cstdlib>

#include "platform/environment.hpp"

namespace quillbarrow::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    if (const char* value = std::getenv(std::string(name).c_str())) return value;
    return std::nullopt;
}

}  // namespace quillbarrow::platform
