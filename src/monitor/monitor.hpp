#pragma once

// What the connector knows about itself beyond its configuration: the log, the cloud link's
// health and the record of prints. main makes one for the process; tests make their own or
// leave it out, and then nothing is recorded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "monitor/cloud_health.hpp"
#include "monitor/event_log.hpp"
#include "monitor/job_journal.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::monitor {

struct Monitor {
    EventLog& log;
    CloudHealth& health;
    JobJournal& jobs;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Runs `print`, recorded in the monitor's journal when there is a monitor.
printing::Submission record_print(Monitor* monitor, JobSource source,
                                  const std::optional<std::string>& printer,
                                  const std::function<printing::Submission()>& print);

}  // namespace quillbarrow::monitor
