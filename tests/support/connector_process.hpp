#pragma once

// The built connector as a child process, for black-box tests: its own environment, standard
// output and standard error in files, killed and reaped on every path.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillbarrow::testing {

class ConnectorProcess {
public:
    // Starts `executable` with exactly `environment` ("NAME=value" entries). Standard error goes
    // to `stderr_path`, or into `stdout_path` as well when none is given.
    ConnectorProcess(const std::vector<std::string>& environment,
                     const std::filesystem::path& stdout_path,
                     const std::optional<std::filesystem::path>& stderr_path = std::nullopt,
                     const std::filesystem::path& executable = QUILLBARROW_CONNECTOR_EXE);
    // As above, with standard error on (a copy of) the open descriptor `stderr_fd`: a pipe,
    // say, whose reader the test then closes. standard_error() is "" then.
    ConnectorProcess(const std::vector<std::string>& environment,
                     const std::filesystem::path& stdout_path, int stderr_fd,
                     const std::filesystem::path& executable = QUILLBARROW_CONNECTOR_EXE);
    ~ConnectorProcess();
    ConnectorProcess(const ConnectorProcess&) = delete;
    ConnectorProcess& operator=(const ConnectorProcess&) = delete;

    bool running() { return !wait_for_exit(std::chrono::milliseconds(0)); }
    pid_t pid() const { return pid_; }

    // The exit status (128 + signal for a killed process) once the process has ended within
    // `timeout`, or none while it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // Standard output once it holds `lines` complete lines, the process ended, or 20 s passed.
    std::string wait_for_output_lines(int lines);

    std::string standard_output() const;
    std::string standard_error() const;

    // Sends a signal (SIGTERM, SIGINT, ...) to the running process; nothing once it has ended.
    void send_signal(int signal_number);

    void kill_and_reap();

private:
    // Starts the process; `stderr_fd` is used when `stderr_path_` is empty.
    void spawn(const std::vector<std::string>& environment, const std::filesystem::path& executable,
               int stderr_fd);

    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

}  // namespace quillbarrow::testing
