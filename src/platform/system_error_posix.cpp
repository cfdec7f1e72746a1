#include <cerrno>

#include "platform/system_error.hpp"

namespace quillbarrow::platform {

std::error_code last_system_error() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace quillbarrow::platform
