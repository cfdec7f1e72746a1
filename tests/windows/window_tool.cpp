// quillbarrow-window-tool: reads and answers other programs' windows (setup's wizard pages and
// its questions) for the installer check under Wine, as a person in front of them would.
//
//   list                 every visible top-level window, then each of its visible controls, one
//                        line each: "window<TAB>title" and "<TAB>class<TAB>text", line breaks
//                        in a text written as \n
//   click TEXT BUTTON    presses the enabled button BUTTON ("Next >", "Cancel"; an & is
//                        ignored) of the visible top-level window whose title or any of whose
//                        controls' texts holds TEXT. Status 1 when there is no such window or
//                        button (yet).
//
// Texts come from WM_GETTEXT, which Windows carries across processes for standard controls.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/utf16_windows.hpp"

namespace {

std::wstring window_text(HWND window) {
    wchar_t text[4096];
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                               SMTO_ABORTIFHUNG, 2000, &length)) {
        return {};
    }
    return std::wstring(text, std::min<std::size_t>(length, std::size(text) - 1));
}

std::wstring class_name(HWND window) {
    wchar_t name[256];
    const int length = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return std::wstring(name, length > 0 ? length : 0);
}

std::vector<HWND> visible_top_level_windows() {
    std::vector<HWND> windows;
    ::EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            if (::IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// Every visible descendant (EnumChildWindows goes through the whole tree).
std::vector<HWND> visible_controls(HWND window) {
    std::vector<HWND> controls;
    ::EnumChildWindows(
        window,
        [](HWND control, LPARAM found) -> BOOL {
            if (::IsWindowVisible(control))
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(control);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));
    return controls;
}

std::string one_line(const std::wstring& text) {
    std::wstring escaped;
    for (const wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            escaped += L"\\n";
        } else {
            escaped += c;
        }
    }
    return quillbarrow::platform::to_utf8(escaped);
}

std::wstring without_ampersands(std::wstring text) {
    std::erase(text, L'&');
    return text;
}

int list() {
    for (const HWND window : visible_top_level_windows()) {
        std::cout << "window\t" << one_line(window_text(window)) << "\n";
        for (const HWND control : visible_controls(window)) {
            std::cout << "\t" << one_line(class_name(control)) << "\t"
                      << one_line(window_text(control)) << "\n";
        }
    }
    std::cout.flush();
    return 0;
}

bool window_holds(HWND window, const std::wstring& text) {
    if (window_text(window).find(text) != std::wstring::npos) return true;
    for (const HWND control : visible_controls(window)) {
        if (window_text(control).find(text) != std::wstring::npos) return true;
    }
    return false;
}

int click(const std::wstring& text, const std::wstring& button_text) {
    for (const HWND window : visible_top_level_windows()) {
        if (!window_holds(window, text)) continue;
        for (const HWND control : visible_controls(window)) {
            if (::_wcsicmp(class_name(control).c_str(), L"Button") != 0 ||
                !::IsWindowEnabled(control) ||
                without_ampersands(window_text(control)) != button_text) {
                continue;
            }
            // What a click makes the button send to its dialog, without moving the mouse or
            // needing the window to be in front.
            const WPARAM command = MAKEWPARAM(::GetDlgCtrlID(control), BN_CLICKED);
            ::PostMessageW(::GetParent(control), WM_COMMAND, command,
                           reinterpret_cast<LPARAM>(control));
            return 0;
        }
    }
    return 1;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; argv != nullptr && i < count; ++i) arguments.emplace_back(argv[i]);
    ::LocalFree(argv);
    if (arguments.size() == 1 && arguments[0] == L"list") return list();
    if (arguments.size() == 3 && arguments[0] == L"click") return click(arguments[1], arguments[2]);
    std::cerr << "usage: quillbarrow-window-tool list | click TEXT BUTTON" << std::endl;
    return 2;
}
