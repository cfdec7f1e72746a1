#include "platform/system_name.hpp"

namespace quillbarrow::platform {

std::string system_name() {
    return "Windows";
}

}  // namespace quillbarrow::platform
