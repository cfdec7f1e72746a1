// Canonical decomposition from the Windows NLS API (NormalizeString).

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/utf16_windows.hpp"
#include "text/ascii_fold.hpp"

namespace quillbarrow::text {

std::string canonical_decomposition(std::string_view utf8) {
    if (utf8.empty()) return {};
    const std::wstring wide = platform::to_wide(utf8);
    const int source_length = static_cast<int>(wide.size());
    // The first call estimates the size; a buffer that proves too small gets a new estimate.
    int capacity = ::NormalizeString(NormalizationD, wide.data(), source_length, nullptr, 0);
    DWORD error = capacity > 0 ? ERROR_SUCCESS : ::GetLastError();
    for (int attempt = 0; attempt < 8 && capacity > 0; ++attempt) {
        std::wstring decomposed(static_cast<std::size_t>(capacity), L'\0');
        const int written = ::NormalizeString(NormalizationD, wide.data(), source_length,
                                              decomposed.data(), capacity);
        if (written > 0) {
            decomposed.resize(static_cast<std::size_t>(written));
            return platform::to_utf8(decomposed);
        }
        error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) break;
        capacity = written < 0 ? -written : capacity * 2;
    }
    throw std::runtime_error("Unicode decomposition failed (NormalizeString, error " +
                             std::to_string(error) + ")");
}

}  // namespace quillbarrow::text
