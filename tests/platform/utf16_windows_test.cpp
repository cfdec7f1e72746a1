// UTF-8 and the UTF-16 of the Windows API, and the system's texts for error codes.

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbarrow::platform {
namespace {

TEST(WideText, ConvertsEveryLengthOfUtf8BothWays) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const std::vector<Case> cases = {
        {"", L""},
        {"Front Counter", L"Front Counter"},
        {"Caisse \xC3\x89t\xC3\xA9", L"Caisse \u00C9t\u00E9"},  // two-byte sequences
        {"\xE5\x8E\xA8\xE6\x88\xBF 58", L"\u53A8\u623F 58"},    // three-byte sequences
        {"\xF0\x9F\x96\xA8 printer", L"\xD83D\xDDA8 printer"},  // a surrogate pair
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},     // NUL is kept, not an end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_wide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(to_utf8(c.wide), c.utf8) << c.utf8;
    }
}

TEST(WideText, IllFormedInputBecomesReplacementCharacters) {
    EXPECT_EQ(to_wide("Ep\xFFson"), L"Ep\uFFFDson");
    EXPECT_EQ(to_utf8(std::wstring(L"lone \xD83D surrogate")), "lone \xEF\xBF\xBD surrogate");
}

TEST(SystemMessage, IsTheSystemsTextWithoutItsLineBreak) {
    for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
                             DWORD{ERROR_INVALID_PRINTER_NAME}}) {
        const std::string message = system_message(code);
        EXPECT_FALSE(message.empty()) << code;
        EXPECT_NE(message, "Windows error " + std::to_string(code));
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        EXPECT_NE(message.back(), ' ') << message;
    }
}

TEST(SystemMessage, CodeWithoutTextIsNamedByItsNumber) {
    // Customer-defined codes (bit 29) are never in the system's message table.
    EXPECT_EQ(system_message(0x20000123), "Windows error 536871203");
}

TEST(SystemMessage, AModuleAddsItsTableToTheSystems) {
    const HMODULE winhttp = ::LoadLibraryW(L"winhttp.dll");
    ASSERT_NE(winhttp, nullptr);
    // A system code is still found when a module is given. (Wine's winhttp.dll has no message
    // table, so its own codes can't be checked here.)
    EXPECT_EQ(system_message(ERROR_ACCESS_DENIED, winhttp), system_message(ERROR_ACCESS_DENIED));
    EXPECT_EQ(system_message(0x20000123, winhttp), "Windows error 536871203");
    ::FreeLibrary(winhttp);
}

}  // namespace
}  // namespace quillbarrow::platform
