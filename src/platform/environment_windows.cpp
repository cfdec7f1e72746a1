#include <windows.h>

#include "platform/environment.hpp"
#include "platform/utf16_windows.hpp"

namespace quillbarrow::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (needed == 0) {
            // 0 is also the length of a variable set to nothing, which leaves no error.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (needed < value.size()) {
            value.resize(needed);
            return to_utf8(value);
        }
        value.resize(needed);  // needed counts the terminating null here
    }
}

}  // namespace quillbarrow::platform
