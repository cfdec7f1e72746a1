// The stop request on POSIX systems: SIGINT and SIGTERM end the wait instead of the process, and
// the earlier handling comes back afterwards.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "stop_request.hpp"

namespace quillbarrow {
namespace {

using namespace std::chrono_literals;

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheWaitAndTheEarlierHandlingReturns) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(GetParam(), &ignore, &before), 0);
    {
        StopRequest stop;
        auto waiting = std::async(std::launch::async, [&] { stop.wait(); });
        ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
        EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(GetParam(), &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signal_info) {
                             return signal_info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

}  // namespace
}  // namespace quillbarrow
