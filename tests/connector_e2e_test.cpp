// The built connector as a black box: its banner, GET /health on the fixed port, and a second
// instance that can't bind. It runs with its own HOME and a fake lpstat first on PATH, so no
// real configuration or printer is touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;

// One run of the connector with stdout and stderr in files; killed and reaped on every path.
class Connector {
public:
    Connector(const TempDir& home, const std::string& name)
        : stdout_path_(home / (name + ".out")), stderr_path_(home / (name + ".err")) {
        const std::string executable = QUILLBARROW_CONNECTOR_EXE;
        const std::string home_variable = "HOME=" + home.path().string();
        const std::string path_variable = "PATH=" + path_with(home / "bin");
        std::vector<char*> arguments{const_cast<char*>(executable.c_str()), nullptr};
        std::vector<char*> environment{const_cast<char*>(home_variable.c_str()),
                                       const_cast<char*>(path_variable.c_str()), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = posix_spawn(&pid_, executable.c_str(), &actions, nullptr,
                                      arguments.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + executable);
    }
    ~Connector() {
        if (exit_status_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // The exit status once the process has ended within `timeout`, or none while it runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() > deadline) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return exit_status_;
    }

    // Standard output once it holds `lines` complete lines (or the process ended).
    std::string wait_for_output_lines(int lines) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            const std::string output = read_file(stdout_path_);
            if (std::count(output.begin(), output.end(), '\n') >= lines ||
                std::chrono::steady_clock::now() > deadline || wait_for_exit(0ms)) {
                return output;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string standard_error() const { return read_file(stderr_path_); }

private:
    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(home / "bin");
        write_script(home / "bin" / "lpstat", "exit 0\n");
    }

    TempDir home;
};

TEST_F(ConnectorTest, PrintsTheBannerAndServesHealth) {
    Connector connector(home, "first");

    const std::string config_path =
        (home / ".config" / "quillbarrow" / "printer-connector" / "config.json").string();
    EXPECT_EQ(connector.wait_for_output_lines(2),
              "Quillbarrow Printer Connector running on http://127.0.0.1:8765\n"
              "Config: " +
                  config_path + "\n");

    const auto reply = get(8765, "/health");
    EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(
        reply.body,
        R"({"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"})");
    EXPECT_FALSE(connector.wait_for_exit(0ms));
    EXPECT_EQ(connector.standard_error(), "");
}

TEST_F(ConnectorTest, SecondInstanceFailsToBind) {
    Connector first(home, "first");
    const std::string banner = first.wait_for_output_lines(2);
    ASSERT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << banner;

    Connector second(home, "second");
    const auto status = second.wait_for_exit(20s);
    ASSERT_TRUE(status) << "the second instance kept running";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(second.standard_error(), "Cannot listen on 127.0.0.1:8765: Address already in use\n");
    EXPECT_EQ(second.wait_for_output_lines(0), "");

    EXPECT_EQ(get(8765, "/health").status, 200);
}

}  // namespace
}  // namespace quillbarrow::testing
