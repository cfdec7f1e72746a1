#include <memory>
#include <stdexcept>

#include "platform/system_error.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"

namespace quillbarrow::platform {

namespace {

struct LocalMemoryFree {
    void operator()(wchar_t* memory) const { ::LocalFree(memory); }
};

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        return system_message(static_cast<DWORD>(code));
    }
};

}  // namespace

std::string system_message(DWORD code, HMODULE module) {
    wchar_t* buffer = nullptr;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    const DWORD length =
        ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalMemoryFree> owned(buffer);
    if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
    std::wstring_view message(buffer, length);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    return to_utf8(message);
}

const std::error_category& windows_category() {
    static const WindowsCategory category;
    return category;
}

std::error_code windows_error(DWORD code) {
    return std::error_code(static_cast<int>(code), windows_category());
}

std::error_code last_system_error() {
    return windows_error(::GetLastError());
}

void throw_last_windows_error(std::string_view call) {
    const DWORD code = ::GetLastError();
    std::string what = std::string(call) + " failed";
    if (code == ERROR_SUCCESS) throw std::runtime_error(what + " without an error code");
    throw_system_error(what, windows_error(code));
}

}  // namespace quillbarrow::platform
