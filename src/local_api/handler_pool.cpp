#include "local_api/handler_pool.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace quillbarrow::local_api {

HandlerPool::HandlerPool(std::size_t max_threads, std::size_t max_waiting,
                         std::chrono::milliseconds idle_time)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      max_per_lane_(std::max<std::size_t>(max_threads_ * 3 / 4, 1)),
      max_waiting_(max_waiting),
      idle_time_(idle_time) {}

HandlerPool::~HandlerPool() {
    stop();
    join();
}

std::list<HandlerPool::LaneQueue>::iterator HandlerPool::find_lane(Lane lane) {
    return std::find_if(turns_.begin(), turns_.end(),
                        [lane](const LaneQueue& queue) { return queue.lane == lane; });
}

std::size_t HandlerPool::running_in(Lane lane) const {
    for (const LaneRun& run : lane_runs_) {
        if (run.lane == lane) return run.running;
    }
    return 0;
}

void HandlerPool::count_run(Lane lane, int change) {
    const auto run = std::find_if(lane_runs_.begin(), lane_runs_.end(),
                                  [lane](const LaneRun& r) { return r.lane == lane; });
    if (run == lane_runs_.end()) {
        lane_runs_.push_back({lane, 1});
        return;
    }
    run->running = change > 0 ? run->running + 1 : run->running - 1;
    if (run->running == 0) lane_runs_.erase(run);
}

std::size_t HandlerPool::startable() const {
    std::size_t count = 0;
    for (const LaneQueue& queue : turns_) {
        const std::size_t running = running_in(queue.lane);
        if (running < max_per_lane_) count += std::min(queue.tasks.size(), max_per_lane_ - running);
    }
    return count;
}

std::optional<HandlerPool::Ticket> HandlerPool::submit(Lane lane, Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return std::nullopt;
    join_finished();

    Task dropped;
    // Tasks that idle threads are about to take, or that a new thread would, don't wait; nor
    // does this one if a thread is free for it.
    const std::size_t free_threads = idle_ + (max_threads_ - running_.size());
    const std::size_t starting = std::min(startable(), free_threads);
    const auto own_queue = find_lane(lane);
    const std::size_t own_ahead = own_queue == turns_.end() ? 0 : own_queue->tasks.size();
    const bool starts_now = starting < free_threads && running_in(lane) + own_ahead < max_per_lane_;
    if (!starts_now && waiting_ >= max_waiting_ + starting) {
        // At the bound: the lane with the most waiting gives up its newest, unless it is the
        // newcomer's own (then the newcomer is the one too many).
        auto longest = std::max_element(
            turns_.begin(), turns_.end(),
            [](const LaneQueue& a, const LaneQueue& b) { return a.tasks.size() < b.tasks.size(); });
        const auto own = find_lane(lane);
        const std::size_t own_waiting = own == turns_.end() ? 0 : own->tasks.size();
        if (longest == turns_.end() || longest->tasks.size() <= own_waiting + 1) {
            return std::nullopt;
        }
        dropped = std::move(longest->tasks.back().task);
        longest->tasks.pop_back();
        --waiting_;
    }

    const Ticket ticket = next_ticket_++;
    auto queue = find_lane(lane);
    if (queue == turns_.end()) queue = turns_.insert(turns_.end(), LaneQueue{lane, {}});
    queue->tasks.push_back({ticket, std::move(task)});
    ++waiting_;

    const std::size_t can_start = startable();
    if (can_start == 0) {
        // Its lane runs on as many threads as it may: it waits for one of them.
    } else if (can_start <= idle_) {
        work_ready_.notify_one();
    } else if (running_.size() < max_threads_) {
        running_.emplace_back();
        const auto self = std::prev(running_.end());
        try {
            *self = std::thread([this, self] { work(self); });
        } catch (const std::system_error&) {
            running_.erase(self);
            if (running_.empty()) {
                // Nothing would ever take it.
                queue = find_lane(lane);
                queue->tasks.pop_back();
                --waiting_;
                if (queue->tasks.empty()) turns_.erase(queue);
                lock.unlock();
                if (dropped) dropped(Call::dropped);
                return std::nullopt;
            }
        }
    }
    lock.unlock();
    if (dropped) dropped(Call::dropped);
    return ticket;
}

bool HandlerPool::withdraw(Ticket ticket) {
    Task withdrawn;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    for (auto queue = turns_.begin(); queue != turns_.end(); ++queue) {
        const auto found =
            std::find_if(queue->tasks.begin(), queue->tasks.end(),
                         [ticket](const Waiting& waiting) { return waiting.ticket == ticket; });
        if (found == queue->tasks.end()) continue;
        withdrawn = std::move(found->task);
        queue->tasks.erase(found);
        --waiting_;
        if (queue->tasks.empty()) turns_.erase(queue);
        return true;
    }
    return false;
}

std::pair<HandlerPool::Lane, HandlerPool::Task> HandlerPool::take_next() {
    auto queue = std::find_if(turns_.begin(), turns_.end(), [this](const LaneQueue& q) {
        return running_in(q.lane) < max_per_lane_;
    });
    const Lane lane = queue->lane;
    Task task = std::move(queue->tasks.front().task);
    queue->tasks.pop_front();
    --waiting_;
    count_run(lane, +1);
    // This lane's next task waits for the other lanes' turns.
    if (queue->tasks.empty()) {
        turns_.erase(queue);
    } else {
        turns_.splice(turns_.end(), turns_, queue);
    }
    return {lane, std::move(task)};
}

void HandlerPool::work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool has_work =
            work_ready_.wait_for(lock, idle_time_, [this] { return stopping_ || startable() > 0; });
        --idle_;
        if (!has_work || startable() == 0) break;
        auto [lane, task] = take_next();
        lock.unlock();
        task(Call::run);
        task = nullptr;  // whatever it holds goes before the lock is taken again
        lock.lock();
        count_run(lane, -1);
    }
    finished_.splice(finished_.end(), running_, self);
    if (running_.empty()) all_ended_.notify_all();
}

void HandlerPool::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    std::list<LaneQueue> cancelled = std::move(turns_);
    turns_.clear();
    waiting_ = 0;
    work_ready_.notify_all();
    lock.unlock();
    for (LaneQueue& queue : cancelled) {
        for (Waiting& waiting : queue.tasks) waiting.task(Call::stopped);
    }
}

void HandlerPool::join() {
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [this] { return running_.empty(); });
    join_finished();
}

std::size_t HandlerPool::threads() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

std::size_t HandlerPool::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void HandlerPool::join_finished() {
    for (std::thread& thread : finished_) thread.join();
    finished_.clear();
}

}  // namespace quillbarrow::local_api
