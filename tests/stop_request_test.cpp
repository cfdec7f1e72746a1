// The stop request on every system: a request made in the process, one listener at a time.

#include "stop_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillbarrow {
namespace {

using namespace std::chrono_literals;

// An event name of this test's own, so that no running connector is stopped.
constexpr const char* TEST_EVENT = "Local\\QuillbarrowStopRequestTest";

TEST(StopRequest, WaitEndsOnARequestMadeBeforeOrDuringIt) {
    {
        StopRequest early(TEST_EVENT);
        early.request();
        early.wait();  // returns at once: the request was kept
    }
    StopRequest later(TEST_EVENT);
    auto waiting = std::async(std::launch::async, [&] { later.wait(); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "stopped unasked";
    later.request();
    EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
}

TEST(StopRequest, OnlyOneListensAtATime) {
    std::optional<StopRequest> first;
    first.emplace(TEST_EVENT);
    EXPECT_THROW(StopRequest second(TEST_EVENT), std::logic_error);
    first.reset();
    EXPECT_NO_THROW(StopRequest third(TEST_EVENT));
}

}  // namespace
}  // namespace quillbarrow
