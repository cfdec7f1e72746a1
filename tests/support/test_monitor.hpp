#pragma once

// A monitor as main wires one: a log (standard error kept in a string, the file in `app_dir`),
// the cloud health and the print journal (its follower not started) over `printers`.

#include <filesystem>
#include <sstream>
#include <string>

#include "monitor/monitor.hpp"
#include "printing/printers.hpp"

namespace quillbarrow::testing {

struct TestMonitor {
    TestMonitor(const std::filesystem::path& app_dir, printing::PrinterAccess& printers)
        : log(monitor::log_file_path(app_dir), standard_error), jobs(printers, &log) {}

    std::ostringstream standard_error;
    monitor::EventLog log;
    monitor::CloudHealth health{&log};
    monitor::JobJournal jobs;
    monitor::Monitor monitor{log, health, jobs};
};

}  // namespace quillbarrow::testing
