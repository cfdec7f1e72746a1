// The handler pool: threads on demand up to the bound, the queue beyond it with its bound and
// its turns between lanes, idle threads that end, withdrawing a task, and a stop that drops what
// never started.

#include "local_api/handler_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/processes.hpp"

namespace quillbarrow::local_api {
namespace {

using namespace std::chrono_literals;
namespace t = quillbarrow::testing;

// Tasks that block until released, counting how they were called.
class Tasks {
public:
    // Blocks until released; `name` is noted when it starts, and when it is dropped.
    HandlerPool::Task blocking(std::string name = "") {
        return [this, name](HandlerPool::Call call) {
            std::unique_lock lock(mutex_);
            if (call == HandlerPool::Call::stopped) {
                ++cancelled_;
                return;
            }
            if (call == HandlerPool::Call::dropped) {
                dropped_.push_back(name);
                return;
            }
            started_.push_back(name);
            ++running_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            --running_;
            ++finished_;
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool running_becomes(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return running_ == count; });
    }
    int running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    int finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    int cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::string> dropped() {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int running_ = 0;
    int finished_ = 0;
    int cancelled_ = 0;
    std::vector<std::string> started_;
    std::vector<std::string> dropped_;
};

const int lane_a = 0;
const int lane_b = 0;
const HandlerPool::Lane LANE_A = &lane_a;
const HandlerPool::Lane LANE_B = &lane_b;

TEST(HandlerPool, GrowsToItsBoundThenQueuesAndLetsIdleThreadsGo) {
    const std::size_t threads_before = t::settled_thread_count();
    Tasks tasks;
    HandlerPool pool(3, 100, 200ms);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit(i % 2 ? LANE_B : LANE_A, tasks.blocking()));

    // Three run at once, each on its own thread; two wait for a free one.
    ASSERT_TRUE(tasks.running_becomes(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(tasks.running(), 3);
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(t::thread_count(), threads_before + 3);

    tasks.release();
    EXPECT_TRUE(t::eventually([&] { return tasks.finished() == 5; }));
    EXPECT_TRUE(t::eventually([&] { return pool.threads() == 0; }));
    EXPECT_TRUE(t::eventually([&] { return t::thread_count() == threads_before; }));

    // An idle pool starts a thread again for new work.
    std::atomic<bool> ran{false};
    pool.submit(LANE_A, [&](HandlerPool::Call call) { ran = call == HandlerPool::Call::run; });
    EXPECT_TRUE(t::eventually([&] { return ran.load(); }));
}

TEST(HandlerPool, StopDropsQueuedTasksAndJoinWaitsForRunningOnes) {
    const std::size_t threads_before = t::settled_thread_count();
    Tasks tasks;
    HandlerPool pool(2, 100, 10s);
    for (int i = 0; i < 4; ++i) pool.submit(i % 2 ? LANE_B : LANE_A, tasks.blocking());
    ASSERT_TRUE(tasks.running_becomes(2));

    pool.stop();
    EXPECT_EQ(tasks.cancelled(), 2);
    EXPECT_FALSE(pool.submit(LANE_A, tasks.blocking()));  // refused, never called
    EXPECT_EQ(tasks.cancelled(), 2);

    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        tasks.release();
    });
    pool.join();
    EXPECT_EQ(tasks.finished(), 2);
    EXPECT_EQ(pool.threads(), 0u);
    releaser.join();
    // A joined thread may still be listed for a moment while the system finishes its exit.
    EXPECT_TRUE(t::eventually([&] { return t::thread_count() == threads_before; }));
}

TEST(HandlerPool, LanesTakeTurnsAndAFullQueueGivesWayToTheLaneWithFewest) {
    Tasks tasks;
    HandlerPool pool(1, 3, 10s);
    ASSERT_TRUE(pool.submit(LANE_A, tasks.blocking("a0")));
    ASSERT_TRUE(tasks.running_becomes(1));
    for (const char* name : {"a1", "a2", "a3"}) {
        ASSERT_TRUE(pool.submit(LANE_A, tasks.blocking(name))) << name;
    }
    EXPECT_EQ(pool.waiting(), 3u);

    // Full: another of the crowded lane is refused, never called; a task of another lane takes
    // the crowded lane's newest place, which is dropped.
    EXPECT_FALSE(pool.submit(LANE_A, tasks.blocking("a4")));
    ASSERT_TRUE(pool.submit(LANE_B, tasks.blocking("b1")));
    EXPECT_EQ(tasks.dropped(), std::vector<std::string>{"a3"});
    EXPECT_EQ(pool.waiting(), 3u);
    // One more of the other lane would make it the crowded one: refused.
    EXPECT_FALSE(pool.submit(LANE_B, tasks.blocking("b2")));
    EXPECT_EQ(tasks.dropped(), std::vector<std::string>{"a3"});

    // The lanes take turns for the thread.
    tasks.release();
    EXPECT_TRUE(t::eventually([&] { return tasks.finished() == 4; }));
    EXPECT_EQ(tasks.started(), (std::vector<std::string>{"a0", "a1", "b1", "a2"}));
    EXPECT_EQ(pool.waiting(), 0u);
}

TEST(HandlerPool, NoLaneRunsOnMoreThanThreeQuartersOfTheThreads) {
    Tasks tasks;
    HandlerPool pool(4, 10, 10s);
    for (const char* name : {"a1", "a2", "a3", "a4", "a5"}) {
        ASSERT_TRUE(pool.submit(LANE_A, tasks.blocking(name)));
    }
    ASSERT_TRUE(tasks.running_becomes(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(tasks.running(), 3);
    EXPECT_EQ(pool.waiting(), 2u);

    // Another endpoint's request starts at once on the thread left.
    ASSERT_TRUE(pool.submit(LANE_B, tasks.blocking("b1")));
    ASSERT_TRUE(tasks.running_becomes(4));
    EXPECT_THAT(tasks.started(), ::testing::UnorderedElementsAre("a1", "a2", "a3", "b1"));
    tasks.release();
    EXPECT_TRUE(t::eventually([&] { return tasks.finished() == 6; }));
}

TEST(HandlerPool, AWaitingTaskCanBeWithdrawnAndIsThenNeverCalled) {
    Tasks tasks;
    HandlerPool pool(1, 10, 10s);
    const auto running = pool.submit(LANE_A, tasks.blocking("running"));
    ASSERT_TRUE(tasks.running_becomes(1));
    const auto first = pool.submit(LANE_A, tasks.blocking("first"));
    const auto second = pool.submit(LANE_B, tasks.blocking("second"));
    ASSERT_TRUE(running && first && second);

    EXPECT_FALSE(pool.withdraw(*running));  // started
    EXPECT_TRUE(pool.withdraw(*first));
    EXPECT_FALSE(pool.withdraw(*first));
    EXPECT_EQ(pool.waiting(), 1u);

    tasks.release();
    EXPECT_TRUE(t::eventually([&] { return tasks.finished() == 2; }));
    EXPECT_EQ(tasks.started(), (std::vector<std::string>{"running", "second"}));
    EXPECT_FALSE(pool.withdraw(*second));  // ended
    pool.stop();
    EXPECT_EQ(tasks.cancelled(), 0);
}

}  // namespace
}  // namespace quillbarrow::local_api
