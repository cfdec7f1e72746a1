#include "config/system_name.hpp"

namespace quillbarrow::config {

std::string system_name() {
    return "Windows";
}

}  // namespace quillbarrow::config
