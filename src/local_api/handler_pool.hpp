#pragma once

// Threads for the request handlers that block (printing, discovery, the configuration file,
// the cloud service).
//
// The pool starts a thread whenever a task arrives and every thread is busy, up to a bound;
// beyond it tasks wait. A thread that has had nothing to do for `idle_time` ends, so an idle
// server holds none. A slow task therefore holds only its own thread, and a flood can't make
// threads without limit.
//
// It is fair between lanes (the server gives each endpoint its own). No lane runs on more than
// three quarters of the threads, so a crowd of slow requests to one endpoint always leaves
// threads for the others; tasks of one lane wait in order, and the lanes with waiting tasks take
// turns for the next free thread. Waiting is bounded: when `max_waiting` tasks wait, a newcomer
// takes the place of the newest task of the lane with the most waiting, unless its own lane is
// that one: then it is refused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quillbarrow::local_api {

class HandlerPool {
public:
    enum class Call {
        run,      // on a pool thread: do the work
        stopped,  // on the thread that stopped the pool: it never started
        dropped,  // on the submitting thread: it made room for another lane's task
    };
    // Called exactly once, unless withdrawn. Tasks must not throw.
    using Task = std::function<void(Call)>;
    // Tasks of equal lanes wait in order.
    using Lane = const void*;
    using Ticket = std::uint64_t;

    HandlerPool(std::size_t max_threads, std::size_t max_waiting,
                std::chrono::milliseconds idle_time);
    // stop(), then join().
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Hands the task to an idle thread, to a new one, or to its lane's queue, and returns its
    // ticket. None when it was not taken: the waiting tasks are at their bound and the task's
    // lane has the most of them, or the pool is stopped, or no thread exists and none can be
    // started. The task is then never called.
    std::optional<Ticket> submit(Lane lane, Task task);

    // Takes back a task that is still waiting: true, and it is never called. False when it has
    // started, ended or was dropped.
    bool withdraw(Ticket ticket);

    // Calls every waiting task with `stopped` and lets idle threads end; running tasks go on.
    // Doesn't wait. Idempotent; later submissions are refused.
    void stop();
    // After stop(): waits for the running tasks and joins every thread.
    void join();

    // Threads that exist now, busy or idle, and tasks waiting (for tests and benchmarks).
    std::size_t threads() const;
    std::size_t waiting() const;

private:
    struct Waiting {
        Ticket ticket;
        Task task;
    };
    struct LaneQueue {
        Lane lane;
        std::deque<Waiting> tasks;
    };
    struct LaneRun {
        Lane lane;
        std::size_t running;
    };

    void work(std::list<std::thread>::iterator self);
    // With mutex_ held: the lane's queue, or none.
    std::list<LaneQueue>::iterator find_lane(Lane lane);
    // With mutex_ held: how many of the lane's tasks run now.
    std::size_t running_in(Lane lane) const;
    void count_run(Lane lane, int change);
    // With mutex_ held: the waiting tasks that a free thread may start now.
    std::size_t startable() const;
    // With mutex_ held: the next task in turn whose lane may run another, which startable()
    // must not be 0 for; its lane is counted as running it.
    std::pair<Lane, Task> take_next();
    // Joins threads that have ended. Called with mutex_ held; they no longer need it.
    void join_finished();

    const std::size_t max_threads_;
    const std::size_t max_per_lane_;
    const std::size_t max_waiting_;
    const std::chrono::milliseconds idle_time_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_ended_;
    // Guarded by mutex_:
    std::list<LaneQueue> turns_;      // the lanes with waiting tasks, the next to be served first
    std::size_t waiting_ = 0;         // tasks in turns_
    std::vector<LaneRun> lane_runs_;  // the lanes with running tasks
    Ticket next_ticket_ = 1;
    std::list<std::thread> running_;   // one per live thread
    std::list<std::thread> finished_;  // ended, not yet joined
    std::size_t idle_ = 0;             // threads waiting for work
    bool stopping_ = false;
};

}  // namespace quillbarrow::local_api
