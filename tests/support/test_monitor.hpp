#pragma once

// A monitor as main wires one: a log (standard error kept in a string, the file in `app_dir`),
// the cloud health and the print journal (its follower not started) over `printers`.

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "monitor/monitor.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::testing {

// True for a time as the log and the answers write it: "2026-12-20T23:15:00Z". (GoogleTest's
// regular expressions on Windows know no repetition counts, so this is checked by hand.)
inline bool is_utc_time(std::string_view text) {
    constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != SHAPE.size()) return false;
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (SHAPE[i] == 'd' ? !digit : text[i] != SHAPE[i]) return false;
    }
    return true;
}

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
