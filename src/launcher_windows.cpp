// Starts quillbarrow-connector.exe from this program's own folder without a console window, then
// ends. The connector is a console program, so that it shows its banner and stops on Ctrl+C when
// run from a terminal; started at logon it would open a console window that closes the connector
// when closed. This launcher is a GUI-subsystem program, so it has no console window of its own,
// and it gives the connector a console that has none (CREATE_NO_WINDOW).
//
// Exit status: 0 once the connector has been started, 1 when it could not be.

#include <windows.h>

#include <string>

namespace {

// This program's full path; empty when the system can't give it.
std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::wstring self = own_path();
    const std::size_t separator = self.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return 1;
    const std::wstring folder = self.substr(0, separator);
    const std::wstring connector = folder + L"\\quillbarrow-connector.exe";

    std::wstring command_line = L"\"" + connector + L"\"";  // CreateProcessW may write to it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(connector.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process)) {
        return 1;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}
