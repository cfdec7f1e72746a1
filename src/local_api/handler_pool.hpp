#pragma once

// Threads for the request handlers that block (printing, discovery, the configuration file,
// the cloud service).
//
// The pool starts a thread whenever a task arrives and every thread is busy, up to a bound;
// beyond it tasks wait in order. A thread that has had nothing to do for `idle_time` ends, so
// an idle server holds none. A slow task therefore holds only its own thread, and a flood
// can't make threads without limit.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quillbarrow::local_api {

class HandlerPool {
public:
    // Called once: with true on a pool thread to do its work, or with false, on the thread
    // that stops the pool, for a task that never started.
    using Task = std::function<void(bool run)>;

    HandlerPool(std::size_t max_threads, std::chrono::milliseconds idle_time);
    // stop(), then join().
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Hands the task to an idle thread, to a new one, or to the queue. After stop(), and when
    // no thread exists and none can be started, the task is called with false at once. Tasks
    // must not throw.
    void submit(Task task);

    // Calls every queued task with false and lets idle threads end; running tasks go on.
    // Doesn't wait. Idempotent; later submissions are refused as above.
    void stop();
    // After stop(): waits for the running tasks and joins every thread.
    void join();

    // Threads that exist now, busy or idle (for tests and benchmarks).
    std::size_t threads() const;

private:
    void work(std::list<std::thread>::iterator self);
    // Joins threads that have ended. Called with mutex_ held; they no longer need it.
    void join_finished();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_time_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_ended_;
    // Guarded by mutex_:
    std::deque<Task> queue_;
    std::list<std::thread> running_;   // one per live thread
    std::list<std::thread> finished_;  // ended, not yet joined
    std::size_t idle_ = 0;             // threads waiting for work
    bool stopping_ = false;
};

}  // namespace quillbarrow::local_api
