#include "support/connector_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

using namespace std::chrono_literals;

ConnectorProcess::ConnectorProcess(const std::vector<std::string>& environment,
                                   const std::filesystem::path& stdout_path,
                                   const std::optional<std::filesystem::path>& stderr_path,
                                   const std::filesystem::path& executable)
    : stdout_path_(stdout_path), stderr_path_(stderr_path.value_or(stdout_path)) {
    spawn(environment, executable, -1);
}

ConnectorProcess::ConnectorProcess(const std::vector<std::string>& environment,
                                   const std::filesystem::path& stdout_path, int stderr_fd,
                                   const std::filesystem::path& executable)
    : stdout_path_(stdout_path) {
    spawn(environment, executable, stderr_fd);
}

void ConnectorProcess::spawn(const std::vector<std::string>& environment,
                             const std::filesystem::path& executable, int stderr_fd) {
    std::vector<char*> arguments{const_cast<char*>(executable.c_str()), nullptr};
    std::vector<char*> variables;
    for (const std::string& variable : environment)
        variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderr_path_.empty()) {
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    } else if (stderr_path_ == stdout_path_) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int error = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, arguments.data(),
                                  variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + executable.string() + ": " +
                                 std::strerror(error));
    }
}

ConnectorProcess::~ConnectorProcess() {
    kill_and_reap();
}

std::optional<int> ConnectorProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return exit_status_;
}

std::string ConnectorProcess::wait_for_output_lines(int lines) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const std::string output = standard_output();
        if (std::count(output.begin(), output.end(), '\n') >= lines ||
            std::chrono::steady_clock::now() > deadline || wait_for_exit(0ms)) {
            return output;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::string ConnectorProcess::standard_output() const {
    return std::filesystem::exists(stdout_path_) ? read_file(stdout_path_) : "";
}

std::string ConnectorProcess::standard_error() const {
    if (stderr_path_.empty()) return "";
    return std::filesystem::exists(stderr_path_) ? read_file(stderr_path_) : "";
}

void ConnectorProcess::send_signal(int signal_number) {
    if (!exit_status_) ::kill(pid_, signal_number);
}

void ConnectorProcess::kill_and_reap() {
    if (exit_status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_status_ = 128 + SIGKILL;
}

}  // namespace quillbarrow::testing
