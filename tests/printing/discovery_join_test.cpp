// Printer listings that join a run in flight, discovery and states alike: one run serves the
// requests that arrive during it, no request gets a list from a run that ended before it
// arrived, and the two kinds of listing never join each other's runs.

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

enum class Listing { discovery, states };

// Runs that block until released; each run reports the list as it is at its end.
struct SlowRuns {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
    std::vector<std::string> printers;

    std::vector<std::string> run() {
        std::unique_lock lock(mutex);
        const int run = ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= run; });
        return printers;
    }
};

class SlowListings : public PrinterAccess {
public:
    SlowListings(SlowRuns& discoveries, SlowRuns& state_listings)
        : discoveries_(discoveries), state_listings_(state_listings) {}

    std::vector<std::string> discover_printers() override { return discoveries_.run(); }
    std::vector<PrinterState> printer_states() override {
        std::vector<PrinterState> states;
        for (std::string& name : state_listings_.run()) states.push_back({std::move(name)});
        return states;
    }
    Submission print_raw(std::string_view, const std::optional<std::string>&) override {
        return {};
    }
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>&) override { return {}; }

private:
    SlowRuns& discoveries_;
    SlowRuns& state_listings_;
};

class DiscoveryJoinTest : public ::testing::TestWithParam<Listing> {
protected:
    SlowRuns& runs(Listing listing) {
        return listing == Listing::discovery ? discoveries : state_listings;
    }
    SlowRuns& runs() { return runs(GetParam()); }

    void wait_for_started(SlowRuns& slow, int count) {
        std::unique_lock lock(slow.mutex);
        ASSERT_TRUE(slow.changed.wait_for(lock, 20s, [&] { return slow.started >= count; }));
    }
    void wait_for_started(int count) { wait_for_started(runs(), count); }
    // Ends every run started so far with this list.
    void finish_runs(SlowRuns& slow, std::vector<std::string> printers) {
        std::lock_guard lock(slow.mutex);
        slow.printers = std::move(printers);
        slow.released = slow.started;
        slow.changed.notify_all();
    }
    void finish_runs(std::vector<std::string> printers) {
        finish_runs(runs(), std::move(printers));
    }
    int started(SlowRuns& slow) {
        std::lock_guard lock(slow.mutex);
        return slow.started;
    }
    int started() { return started(runs()); }

    // The names of one listing of the kind under test, on a thread of its own.
    std::future<std::vector<std::string>> list(Listing listing) {
        return std::async(std::launch::async, [this, listing] {
            ++arrived;
            if (listing == Listing::discovery) return join.discover_printers();
            std::vector<std::string> names;
            for (const PrinterState& state : join.printer_states()) names.push_back(state.name);
            return names;
        });
    }
    std::future<std::vector<std::string>> list() { return list(GetParam()); }

    SlowRuns discoveries;
    SlowRuns state_listings;
    std::atomic<int> arrived{0};
    DiscoveryJoin join{std::make_unique<SlowListings>(discoveries, state_listings)};
};

TEST_P(DiscoveryJoinTest, RequestsDuringARunShareIt) {
    auto first = list();
    wait_for_started(1);
    std::vector<std::future<std::vector<std::string>>> joined;
    for (int i = 0; i < 8; ++i) joined.push_back(list());
    // Let the joiners reach the join; none may start a run of its own.
    while (arrived < 9) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(started(), 1);

    finish_runs({"Counter", "Kitchen"});
    EXPECT_EQ(first.get(), (std::vector<std::string>{"Counter", "Kitchen"}));
    for (auto& result : joined) {
        EXPECT_EQ(result.get(), (std::vector<std::string>{"Counter", "Kitchen"}));
    }
    EXPECT_EQ(started(), 1);
}

TEST_P(DiscoveryJoinTest, ARequestAfterARunEndedStartsAFreshOne) {
    auto first = list();
    wait_for_started(1);
    finish_runs({"Counter"});
    EXPECT_EQ(first.get(), std::vector<std::string>{"Counter"});

    // The printer list changed since: the next request must not see the old list.
    auto second = list();
    wait_for_started(2);
    finish_runs({"Counter", "Bar"});
    EXPECT_EQ(second.get(), (std::vector<std::string>{"Counter", "Bar"}));
}

TEST_P(DiscoveryJoinTest, TheOtherListingNeverJoinsThisOnesRun) {
    const Listing other = GetParam() == Listing::discovery ? Listing::states : Listing::discovery;
    auto first = list();
    wait_for_started(1);
    auto second = list(other);
    wait_for_started(runs(other), 1);
    finish_runs(runs(other), {"Other"});
    EXPECT_EQ(second.get(), std::vector<std::string>{"Other"});
    finish_runs({"Mine"});
    EXPECT_EQ(first.get(), std::vector<std::string>{"Mine"});
}

INSTANTIATE_TEST_SUITE_P(Listings, DiscoveryJoinTest,
                         ::testing::Values(Listing::discovery, Listing::states),
                         [](const auto& listing) {
                             return listing.param == Listing::discovery ? "Discovery" : "States";
                         });

TEST(DiscoveryJoin, PrintingPassesStraightThrough) {
    // Printing never waits for a listing.
    SlowRuns discoveries;
    SlowRuns state_listings;
    DiscoveryJoin join{std::make_unique<SlowListings>(discoveries, state_listings)};
    auto listing = std::async(std::launch::async, [&] { return join.discover_printers(); });
    {
        std::unique_lock lock(discoveries.mutex);
        ASSERT_TRUE(discoveries.changed.wait_for(lock, 20s, [&] { return discoveries.started; }));
    }
    EXPECT_NO_THROW(join.print_raw("x", std::string("Counter")));
    {
        std::lock_guard lock(discoveries.mutex);
        discoveries.released = 1;
        discoveries.changed.notify_all();
    }
    EXPECT_EQ(listing.get(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillbarrow::printing
