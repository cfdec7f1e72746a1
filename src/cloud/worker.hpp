#pragma once

// The print-bridge worker: heartbeat, next job, print, report, pause; for ever.

#include <chrono>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "services.hpp"

namespace quillbarrow::cloud {

// Tells the service which printers exist. Does nothing when unpaired; never fails.
void heartbeat(Services& services);

// Prints one receipt on the printer: the A4 invoice when the trimmed, upper-cased paper_width
// is "A4", else ESC/POS through print_raw. Throws with the failure's message.
void print_receipt_job(Services& services, const json::Value& receipt,
                       const std::optional<std::string>& printer);

// One polling cycle without the pause. Never throws.
void run_cycle(Services& services);

// run_cycle, then sleep `pause`, for ever.
[[noreturn]] void worker(Services& services,
                         std::chrono::milliseconds pause = std::chrono::seconds(2));

}  // namespace quillbarrow::cloud
