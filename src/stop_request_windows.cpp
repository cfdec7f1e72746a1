#include "stop_request_windows.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "stop_request.hpp"

namespace quillbarrow {
namespace {

// How long a console close waits for the stop to finish, should Windows allow that long.
constexpr std::chrono::seconds CLOSE_WAIT_LIMIT{30};

// The listening StopRequest's event, shared with the console handler, and its end.
std::mutex listener_mutex;
std::condition_variable listener_gone;
HANDLE listener_event = nullptr;  // guarded by listener_mutex; null when none listens

}  // namespace

BOOL WINAPI console_stop_handler(DWORD event) {
    const bool ends_process =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!ends_process && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::unique_lock lock(listener_mutex);
    if (listener_event != nullptr) ::SetEvent(listener_event);
    if (ends_process) {
        listener_gone.wait_for(lock, CLOSE_WAIT_LIMIT, [] { return listener_event == nullptr; });
    }
    return TRUE;
}

struct StopRequest::State {
    HANDLE event = nullptr;
    bool owns_slot = false;
    bool handler_installed = false;

    ~State() {
        // A waiting handler is released first: the system may hold its console lock while a
        // handler runs, and removing the handler needs that lock.
        if (owns_slot) {
            {
                std::lock_guard lock(listener_mutex);
                listener_event = nullptr;
            }
            listener_gone.notify_all();
        }
        if (handler_installed) ::SetConsoleCtrlHandler(console_stop_handler, FALSE);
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

    {
        std::lock_guard lock(listener_mutex);
        if (listener_event != nullptr) {
            throw std::logic_error("a stop request is already listening");
        }
        listener_event = state_->event;
    }
    state_->owns_slot = true;
    if (!::SetConsoleCtrlHandler(console_stop_handler, TRUE)) {
        platform::throw_last_windows_error("SetConsoleCtrlHandler");
    }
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
