#include <sys/utsname.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "config/system_name.hpp"

namespace quillbarrow::config {

std::string system_name() {
    utsname names{};
    if (::uname(&names) != 0) {
        throw std::runtime_error("Cannot read the system name: " +
                                 std::generic_category().message(errno));
    }
    return names.sysname;
}

}  // namespace quillbarrow::config
