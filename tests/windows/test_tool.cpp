// quillbarrow-test-tool: small looks into the Windows side for the Wine end-to-end and installer
// checks (run-wine-checks). Each command prints at most one line and ends with status 0 on
// success, 1 on a failure (with a message on standard error), 2 on a usage error.
//
//   device-caps PRINTER  the device capabilities that the A4 invoice reads, from a device context
//                        made as the connector makes it, as one JSON line:
//                        {"horizontal_resolution": N, "vertical_resolution": N,
//                         "pixels_per_inch_x": N, "pixels_per_inch_y": N}
//   default-paper PRINTER
//                        the paper of a device context made with the printer's own settings (no
//                        DEVMODE), in millimetres: {"width_mm": N, "height_mm": N}
//   stop                 sets the running connector's stop event, as the installer does; status
//                        3 when no connector is listening
//   trust CA.pem         adds a certificate authority to the current user's trusted roots (a test
//                        prefix's; Windows itself would ask the user first)
//   hold FILE SECONDS    keeps FILE open with no sharing for that long, as a program that is
//                        running keeps its .exe
//   tray-icon            what the launcher's notification-area icon shows, as one JSON line:
//                        {"shown": B, "tooltip": "...", "menu_open": B}; "shown" is the shell's
//                        own answer (it knows the icon), the tooltip is the launcher window's
//                        title; status 3 when no launcher window is there
//   tray COMMAND         sends the launcher the menu command that picking the item sends:
//                        open-status-page, print-test-page, stop-connector, start-connector,
//                        start-at-logon, close; status 3 when no launcher window is there

#include <windows.h>

#include <shellapi.h>
#include <wincrypt.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "printing/transport/gdi_device_context.hpp"
#include "stop_request.hpp"
#include "tray/tray_commands.hpp"

namespace quillbarrow {
namespace {

int device_caps(const std::string& printer) {
    const auto context = printing::make_gdi_device_context(printer);
    using printing::DeviceCap;
    const json::Object caps{
        {"horizontal_resolution", context->device_caps(DeviceCap::horizontal_resolution)},
        {"vertical_resolution", context->device_caps(DeviceCap::vertical_resolution)},
        {"pixels_per_inch_x", context->device_caps(DeviceCap::pixels_per_inch_x)},
        {"pixels_per_inch_y", context->device_caps(DeviceCap::pixels_per_inch_y)}};
    std::cout << json::write_compact(json::Value(caps)) << std::endl;
    return 0;
}

int default_paper(const std::string& printer) {
    const HDC dc = ::CreateDCW(L"WINSPOOL", platform::to_wide(printer).c_str(), nullptr, nullptr);
    if (dc == nullptr) platform::throw_last_windows_error("CreateDC");
    const auto millimetres = [dc](int size_index, int dots_per_inch_index) {
        return static_cast<std::int64_t>(std::lround(::GetDeviceCaps(dc, size_index) * 25.4 /
                                                     ::GetDeviceCaps(dc, dots_per_inch_index)));
    };
    const json::Object paper{{"width_mm", millimetres(PHYSICALWIDTH, LOGPIXELSX)},
                             {"height_mm", millimetres(PHYSICALHEIGHT, LOGPIXELSY)}};
    ::DeleteDC(dc);
    std::cout << json::write_compact(json::Value(paper)) << std::endl;
    return 0;
}

int stop_connector() {
    const HANDLE event =
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::to_wide(STOP_EVENT_NAME).c_str());
    if (event == nullptr) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return 3;
        platform::throw_last_windows_error("OpenEvent");
    }
    const BOOL set = ::SetEvent(event);
    const DWORD error = ::GetLastError();
    ::CloseHandle(event);
    if (!set) {
        ::SetLastError(error);
        platform::throw_last_windows_error("SetEvent");
    }
    return 0;
}

int trust(const std::wstring& pem_file) {
    std::ifstream in(std::filesystem::path(pem_file), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the certificate file");
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        platform::throw_last_windows_error("CryptStringToBinary");
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        platform::throw_last_windows_error("CryptStringToBinary");
    }
    const HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) platform::throw_last_windows_error("CertOpenStore");
    const BOOL added = ::CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!added) {
        ::SetLastError(error);
        platform::throw_last_windows_error("CertAddEncodedCertificateToStore");
    }
    return 0;
}

int hold(const std::wstring& file, const std::wstring& seconds) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) platform::throw_last_windows_error("CreateFile");
    std::cout << "held" << std::endl;
    ::Sleep(static_cast<DWORD>(std::stoul(seconds)) * 1000);
    ::CloseHandle(handle);
    return 0;
}

HWND launcher_window() {
    return ::FindWindowW(tray::WINDOW_CLASS, nullptr);
}

int tray_icon() {
    const HWND window = launcher_window();
    if (window == nullptr) return 3;
    // The shell answers a change of nothing only for an icon it holds.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    const bool shown = ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    std::wstring title(1024, L'\0');
    title.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    // The class of the system's pop-up menus.
    const HWND menu = ::FindWindowW(L"#32768", nullptr);
    const bool menu_open = menu != nullptr && ::IsWindowVisible(menu);
    const json::Object answer{
        {"shown", shown}, {"tooltip", platform::to_utf8(title)}, {"menu_open", menu_open}};
    std::cout << json::write_compact(json::Value(answer)) << std::endl;
    return 0;
}

int tray_command(const std::wstring& name) {
    using tray::Command;
    const std::pair<const wchar_t*, Command> commands[] = {
        {L"open-status-page", Command::open_status_page},
        {L"print-test-page", Command::print_test_page},
        {L"stop-connector", Command::stop_connector},
        {L"start-connector", Command::start_connector},
        {L"start-at-logon", Command::start_at_logon},
        {L"close", Command::close_icon},
    };
    for (const auto& [word, command] : commands) {
        if (name != word) continue;
        const HWND window = launcher_window();
        if (window == nullptr) return 3;
        if (!::PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(command), 0)) {
            platform::throw_last_windows_error("PostMessage");
        }
        return 0;
    }
    throw std::runtime_error("no such command");
}

}  // namespace
}  // namespace quillbarrow

int main() {
    using namespace quillbarrow;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; argv != nullptr && i < count; ++i) arguments.emplace_back(argv[i]);
    ::LocalFree(argv);
    try {
        if (arguments.size() == 2 && arguments[0] == L"device-caps") {
            return device_caps(platform::to_utf8(arguments[1]));
        }
        if (arguments.size() == 2 && arguments[0] == L"default-paper") {
            return default_paper(platform::to_utf8(arguments[1]));
        }
        if (arguments.size() == 1 && arguments[0] == L"stop") return stop_connector();
        if (arguments.size() == 2 && arguments[0] == L"trust") return trust(arguments[1]);
        if (arguments.size() == 3 && arguments[0] == L"hold")
            return hold(arguments[1], arguments[2]);
        if (arguments.size() == 1 && arguments[0] == L"tray-icon") return tray_icon();
        if (arguments.size() == 2 && arguments[0] == L"tray") return tray_command(arguments[1]);
    } catch (const std::exception& failure) {
        std::cerr << "quillbarrow-test-tool: " << failure.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: quillbarrow-test-tool device-caps PRINTER | default-paper PRINTER | stop "
                 "| trust CA.pem | "
                 "hold FILE SECONDS | tray-icon | tray COMMAND"
              << std::endl;
    return 2;
}
