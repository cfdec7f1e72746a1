#pragma once

// How the link to the cloud service is doing, for /diagnostics and the status page: when a
// request last got through, the last failure and when it happened, and how many polling
// cycles in a row have failed. The worker and the pairing endpoint update it; a change of
// health (the first failed cycle, the first good one after failures) is logged once, not
// every cycle.

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "monitor/event_log.hpp"

namespace quillbarrow::monitor {

class CloudHealth {
public:
    struct Snapshot {
        std::optional<std::chrono::system_clock::time_point> last_success;
        std::optional<std::chrono::system_clock::time_point> last_failure_time;
        std::string last_failure;         // "" while nothing has failed
        std::uint64_t failed_cycles = 0;  // in a row, up to the latest cycle
    };

    explicit CloudHealth(EventLog* log = nullptr) : log_(log) {}

    // A polling cycle whose request for the next job was answered.
    void cycle_succeeded();
    // A polling cycle whose request for the next job failed with this text.
    void cycle_failed(const std::string& failure);
    // Pairing stored new credentials at this address: earlier failures belong to the old ones.
    void paired(const std::string& server_url);
    // Pairing failed with this failure; its log line names the failure's kind.
    void pairing_failed(const std::exception& failure);

    Snapshot snapshot() const;

private:
    EventLog* log_;
    mutable std::mutex mutex_;  // guards state_; log lines are written after it is released
    Snapshot state_;
};

}  // namespace quillbarrow::monitor
