#include "local_api/handler_pool.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace quillbarrow::local_api {

HandlerPool::HandlerPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_time_(idle_time) {}

HandlerPool::~HandlerPool() {
    stop();
    join();
}

void HandlerPool::submit(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        task(false);
        return;
    }
    join_finished();
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
        work_ready_.notify_one();
        return;
    }
    if (running_.size() >= max_threads_) return;
    running_.emplace_back();
    const auto self = std::prev(running_.end());
    try {
        *self = std::thread([this, self] { work(self); });
    } catch (const std::system_error&) {
        running_.erase(self);
        if (!running_.empty()) return;  // a running thread takes it later
        Task refused = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        refused(false);
    }
}

void HandlerPool::work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool has_work =
            work_ready_.wait_for(lock, idle_time_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!has_work || queue_.empty()) break;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task(true);
        task = nullptr;  // whatever it holds goes before the lock is taken again
        lock.lock();
    }
    finished_.splice(finished_.end(), running_, self);
    if (running_.empty()) all_ended_.notify_all();
}

void HandlerPool::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    std::deque<Task> cancelled = std::move(queue_);
    queue_.clear();
    work_ready_.notify_all();
    lock.unlock();
    for (Task& task : cancelled) task(false);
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

void HandlerPool::join_finished() {
    for (std::thread& thread : finished_) thread.join();
    finished_.clear();
}

}  // namespace quillbarrow::local_api
