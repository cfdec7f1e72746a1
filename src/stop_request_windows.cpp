#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "stop_request.hpp"

namespace quillbarrow {
namespace {

// The listening StopRequest's event, for the console handler; null when none.
std::atomic<HANDLE> stop_event{nullptr};

// Runs on a thread of its own. Ctrl+C and Ctrl+Break stop the connector cleanly; closing the
// window does too, as far as the few seconds that Windows then allows go.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (const HANDLE handle = stop_event.load()) ::SetEvent(handle);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

struct StopRequest::State {
    HANDLE event = nullptr;
    bool owns_slot = false;
    bool handler_installed = false;

    ~State() {
        if (handler_installed) ::SetConsoleCtrlHandler(on_console_event, FALSE);
        if (owns_slot) stop_event.store(nullptr);
        if (event != nullptr) ::CloseHandle(event);
    }
};

StopRequest::StopRequest(std::string_view event_name) : state_(std::make_unique<State>()) {
    // Manual reset: once set, it stays set until this process has seen it.
    state_->event = ::CreateEventW(nullptr, TRUE, FALSE, platform::to_wide(event_name).c_str());
    if (state_->event == nullptr) platform::throw_last_windows_error("CreateEvent");
    // The event outlives a stopped connector while anyone (the installer) still holds it, set.
    // That request was meant for the one that is gone, not for this one.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) ::ResetEvent(state_->event);

    HANDLE none = nullptr;
    if (!stop_event.compare_exchange_strong(none, state_->event)) {
        throw std::logic_error("a stop request is already listening");
    }
    state_->owns_slot = true;
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE))
        platform::throw_last_windows_error("SetConsoleCtrlHandler");
    state_->handler_installed = true;
}

StopRequest::~StopRequest() = default;

void StopRequest::wait() {
    if (::WaitForSingleObject(state_->event, INFINITE) != WAIT_OBJECT_0) {
        platform::throw_last_windows_error("WaitForSingleObject");
    }
}

void StopRequest::request() {
    if (!::SetEvent(state_->event)) platform::throw_last_windows_error("SetEvent");
}

}  // namespace quillbarrow
