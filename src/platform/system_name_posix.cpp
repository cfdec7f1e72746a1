#include <sys/utsname.h>

#include "platform/system_error.hpp"
#include "platform/system_name.hpp"

namespace quillbarrow::platform {

std::string system_name() {
    utsname names{};
    if (::uname(&names) != 0) throw_last_system_error("Cannot read the system name");
    return names.sysname;
}

}  // namespace quillbarrow::platform
