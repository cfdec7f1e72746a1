#include <windows.h>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "support/environment.hpp"

namespace quillbarrow::testing {

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = platform::to_wide(name);
    const std::wstring wide_value = value ? platform::to_wide(*value) : std::wstring();
    if (!::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr) &&
        value) {
        platform::throw_last_windows_error("SetEnvironmentVariable");
    }
}

}  // namespace quillbarrow::testing
