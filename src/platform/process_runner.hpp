#pragma once

// Running a command-line tool: arguments as a list (no shell), the program looked up on PATH,
// data on its standard input, both outputs captured, and a time-out after which the tool and
// everything it started are killed. POSIX only.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::platform {

struct ProcessResult {
    std::optional<int> exit_code;  // none when a signal ended the process
    std::string standard_output;
    std::string standard_error;
};

// The program could not be started (not found on PATH, not executable, ...).
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program ran past its time-out and was killed.
class ProcessTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A child's whole environment, as "NAME=value" entries.
using Environment = std::vector<std::string>;

// Runs arguments[0] with the given arguments, writes `standard_input` to it and closes it, and
// waits for the program to exit. The child runs in its own process group, inherits none of our
// file descriptors beyond 0, 1 and 2, and is always reaped before this returns or throws. It
// gets `environment` when one is given, else ours; the program is looked up on our PATH either
// way. Throws ProcessStartError, ProcessTimeoutError, or std::runtime_error for other failures.
ProcessResult run_process(const std::vector<std::string>& arguments,
                          std::string_view standard_input, std::chrono::milliseconds timeout,
                          const std::optional<Environment>& environment = std::nullopt);

// Our own environment, as "NAME=value" entries in its order.
Environment current_environment();

}  // namespace quillbarrow::platform
