#include <windows.h>

#include <stdexcept>

#include "support/environment.hpp"
#include "text/wide_text.hpp"

namespace quillbarrow::testing {

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = text::to_wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (needed == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (needed < value.size()) {
            value.resize(needed);
            return text::to_utf8(value);
        }
        value.resize(needed);  // needed counts the terminating null here
    }
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = text::to_wide(name);
    const std::wstring wide_value = value ? text::to_wide(*value) : std::wstring();
    if (!::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr) &&
        value) {
        throw std::runtime_error("SetEnvironmentVariable failed: " +
                                 text::system_message(::GetLastError()));
    }
}

}  // namespace quillbarrow::testing
