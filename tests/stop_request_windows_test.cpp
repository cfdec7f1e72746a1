// The stop request on Windows: setting the named event from another handle, as the installer
// does, ends the wait; an event left set for a connector that is gone doesn't stop the next one;
// closing the console holds the process open until the stop is done.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "stop_request.hpp"
#include "stop_request_windows.hpp"

namespace quillbarrow {
namespace {

using namespace std::chrono_literals;

// CTest runs each case in a process of its own, side by side: each case names its own event, so
// that one case's set event never reaches another's wait.
std::string test_event() {
    return std::string("Local\\QuillbarrowStopRequestWindowsTest.") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

TEST(StopEvent, SetByAnotherHolderEndsTheWait) {
    StopRequest stop(test_event());
    const Handle installer(
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::to_wide(test_event()).c_str()));
    ASSERT_TRUE(installer) << platform::system_message(::GetLastError());

    auto waiting = std::async(std::launch::async, [&] { stop.wait(); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "stopped unasked";
    ASSERT_TRUE(::SetEvent(installer.get()));
    EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
}

TEST(StopEvent, LeftSetForAConnectorThatIsGoneDoesNotStopTheNextOne) {
    const Handle installer(
        ::CreateEventW(nullptr, TRUE, TRUE, platform::to_wide(test_event()).c_str()));
    ASSERT_TRUE(installer);
    StopRequest stop(test_event());
    EXPECT_EQ(::WaitForSingleObject(installer.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Windows runs the handler on a thread of its own and ends the process when it returns.
TEST(ConsoleEvents, CtrlCStopsAtOnceAndACloseWaitsUntilTheStopIsDone) {
    std::optional<StopRequest> stop(std::in_place, test_event());
    EXPECT_TRUE(console_stop_handler(CTRL_C_EVENT));
    stop->wait();
    stop.reset();

    stop.emplace(test_event());
    auto closing =
        std::async(std::launch::async, [] { return console_stop_handler(CTRL_CLOSE_EVENT); });
    stop->wait();
    EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout) << "the process would end now";
    stop.reset();
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(closing.get());
}

}  // namespace
}  // namespace quillbarrow
