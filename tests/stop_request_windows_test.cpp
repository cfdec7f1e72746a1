// The stop request on Windows: setting the named event from another handle, as the installer
// does, ends the wait; an event left set for a connector that is gone doesn't stop the next one.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "stop_request.hpp"

namespace quillbarrow {
namespace {

using namespace std::chrono_literals;

constexpr const char* TEST_EVENT = "Local\\QuillbarrowStopRequestWindowsTest";

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

TEST(StopEvent, SetByAnotherHolderEndsTheWait) {
    StopRequest stop(TEST_EVENT);
    const Handle installer(
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::to_wide(TEST_EVENT).c_str()));
    ASSERT_TRUE(installer) << platform::system_message(::GetLastError());

    auto waiting = std::async(std::launch::async, [&] { stop.wait(); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "stopped unasked";
    ASSERT_TRUE(::SetEvent(installer.get()));
    EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
}

TEST(StopEvent, LeftSetForAConnectorThatIsGoneDoesNotStopTheNextOne) {
    const Handle installer(
        ::CreateEventW(nullptr, TRUE, TRUE, platform::to_wide(TEST_EVENT).c_str()));
    ASSERT_TRUE(installer);
    StopRequest stop(TEST_EVENT);
    EXPECT_EQ(::WaitForSingleObject(installer.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace quillbarrow
