// The handler pool: threads on demand up to the bound, the queue beyond it, idle threads that
// end, and a stop that drops what never started.

#include "local_api/handler_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
    HandlerPool::Task blocking() {
        return [this](bool run) {
            std::unique_lock lock(mutex_);
            if (!run) {
                ++cancelled_;
                return;
            }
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

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int running_ = 0;
    int finished_ = 0;
    int cancelled_ = 0;
};

TEST(HandlerPool, GrowsToItsBoundThenQueuesAndLetsIdleThreadsGo) {
    const std::size_t threads_before = t::settled_thread_count();
    Tasks tasks;
    HandlerPool pool(3, 200ms);
    for (int i = 0; i < 5; ++i) pool.submit(tasks.blocking());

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
    pool.submit([&](bool run) { ran = run; });
    EXPECT_TRUE(t::eventually([&] { return ran.load(); }));
}

TEST(HandlerPool, StopDropsQueuedTasksAndJoinWaitsForRunningOnes) {
    const std::size_t threads_before = t::settled_thread_count();
    Tasks tasks;
    HandlerPool pool(2, 10s);
    for (int i = 0; i < 4; ++i) pool.submit(tasks.blocking());
    ASSERT_TRUE(tasks.running_becomes(2));

    pool.stop();
    EXPECT_EQ(tasks.cancelled(), 2);
    pool.submit(tasks.blocking());  // refused at once
    EXPECT_EQ(tasks.cancelled(), 3);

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

}  // namespace
}  // namespace quillbarrow::local_api
