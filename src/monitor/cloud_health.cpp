#include "monitor/cloud_health.hpp"

#include "error.hpp"

namespace quillbarrow::monitor {

void CloudHealth::cycle_succeeded() {
    std::uint64_t recovered_after = 0;
    {
        std::lock_guard lock(mutex_);
        recovered_after = state_.failed_cycles;
        state_.failed_cycles = 0;
        state_.last_success = std::chrono::system_clock::now();
    }
    if (recovered_after > 0 && log_ != nullptr) {
        log_->write("cloud-recovered", "the service answers again after " +
                                           std::to_string(recovered_after) + " failed cycle" +
                                           (recovered_after == 1 ? "" : "s"));
    }
}

void CloudHealth::cycle_failed(const std::string& failure) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = state_.failed_cycles == 0;
        ++state_.failed_cycles;
        state_.last_failure = failure;
        state_.last_failure_time = std::chrono::system_clock::now();
    }
    if (first && log_ != nullptr) log_->write("cloud-failed", failure);
}

void CloudHealth::paired(const std::string& server_url) {
    {
        std::lock_guard lock(mutex_);
        state_.failed_cycles = 0;
        state_.last_success = std::chrono::system_clock::now();
    }
    if (log_ != nullptr) log_->write("paired", "with " + server_url);
}

void CloudHealth::pairing_failed(const std::exception& failure) {
    {
        std::lock_guard lock(mutex_);
        state_.last_failure = failure.what();
        state_.last_failure_time = std::chrono::system_clock::now();
    }
    if (log_ != nullptr) {
        log_->write("pairing-failed",
                    std::string(kind_name(kind_of(failure))) + " failure: " + failure.what());
    }
}

CloudHealth::Snapshot CloudHealth::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace quillbarrow::monitor
