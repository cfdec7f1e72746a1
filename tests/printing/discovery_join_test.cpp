// Discovery that joins a run in flight: one run serves the requests that arrive during it, and
// no request gets a list from a run that ended before it arrived.

#include "printing/transport/discovery_join.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace quillbarrow::printing {
namespace {

using namespace std::chrono_literals;

// Discovery whose runs block until released; each run reports the list as it is at its end.
class SlowDiscovery : public PrinterAccess {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int released = 0;
        std::vector<std::string> printers;
    };

    explicit SlowDiscovery(State& state) : state_(state) {}

    std::vector<std::string> discover_printers() override {
        std::unique_lock lock(state_.mutex);
        const int run = ++state_.started;
        state_.changed.notify_all();
        state_.changed.wait(lock, [&] { return state_.released >= run; });
        return state_.printers;
    }
    std::vector<PrinterState> printer_states() override { return {}; }
    Submission print_raw(std::string_view, const std::optional<std::string>&) override {
        return {};
    }
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>&) override { return {}; }

private:
    State& state_;
};

class DiscoveryJoinTest : public ::testing::Test {
protected:
    void wait_for_started(int runs) {
        std::unique_lock lock(state.mutex);
        ASSERT_TRUE(state.changed.wait_for(lock, 20s, [&] { return state.started >= runs; }));
    }
    // Ends every run started so far with this list.
    void finish_run(std::vector<std::string> printers) {
        std::lock_guard lock(state.mutex);
        state.printers = std::move(printers);
        state.released = state.started;
        state.changed.notify_all();
    }
    int started() {
        std::lock_guard lock(state.mutex);
        return state.started;
    }
    std::future<std::vector<std::string>> discover() {
        return std::async(std::launch::async, [this] {
            ++arrived;
            return join.discover_printers();
        });
    }

    SlowDiscovery::State state;
    std::atomic<int> arrived{0};
    DiscoveryJoin join{std::make_unique<SlowDiscovery>(state)};
};

TEST_F(DiscoveryJoinTest, RequestsDuringARunShareIt) {
    auto first = discover();
    wait_for_started(1);
    std::vector<std::future<std::vector<std::string>>> joined;
    for (int i = 0; i < 8; ++i) joined.push_back(discover());
    // Let the joiners reach the join; none may start a run of its own.
    while (arrived < 9) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(started(), 1);

    finish_run({"Counter", "Kitchen"});
    EXPECT_EQ(first.get(), (std::vector<std::string>{"Counter", "Kitchen"}));
    for (auto& result : joined) {
        EXPECT_EQ(result.get(), (std::vector<std::string>{"Counter", "Kitchen"}));
    }
    EXPECT_EQ(started(), 1);
}

TEST_F(DiscoveryJoinTest, ARequestAfterARunEndedStartsAFreshOne) {
    auto first = discover();
    wait_for_started(1);
    finish_run({"Counter"});
    EXPECT_EQ(first.get(), std::vector<std::string>{"Counter"});

    // The printer list changed since: the next request must not see the old list.
    auto second = discover();
    wait_for_started(2);
    finish_run({"Counter", "Bar"});
    EXPECT_EQ(second.get(), (std::vector<std::string>{"Counter", "Bar"}));
}

TEST_F(DiscoveryJoinTest, PrintingPassesStraightThrough) {
    // Printing never waits for discovery.
    auto listing = discover();
    wait_for_started(1);
    EXPECT_NO_THROW(join.print_raw("x", std::string("Counter")));
    finish_run({});
    EXPECT_EQ(listing.get(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillbarrow::printing
