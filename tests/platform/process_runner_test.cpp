#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::platform {
namespace {

using namespace std::chrono_literals;
using quillbarrow::testing::every_byte_value;
using quillbarrow::testing::has_child_processes;
using quillbarrow::testing::TempDir;
using ::testing::HasSubstr;

bool is_sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool process_is_gone_or_zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
    const auto result = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"}, {}, 5s);
    EXPECT_EQ(result.standard_output, "out");
    EXPECT_EQ(result.standard_error, "err");
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_FALSE(has_child_processes());
}

TEST(RunProcess, ReportsNoExitCodeWhenASignalEndedTheProcess) {
    const auto result = run_process({"sh", "-c", "kill -9 $$"}, {}, 5s);
    EXPECT_EQ(result.exit_code, std::nullopt);
}

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
    const std::vector<std::string> tricky = {"two words", "$HOME", "; rm -rf /", "'\"",
                                             "-x",        "",      "*",          "caf\xc3\xa9"};
    std::vector<std::string> arguments = {"sh", "-c", "for a; do printf '%s|' \"$a\"; done", "sh"};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    const auto result = run_process(arguments, {}, 5s);
    std::string expected;
    for (const auto& argument : tricky) expected += argument + "|";
    EXPECT_EQ(result.standard_output, expected);
}

TEST(RunProcess, RejectsAnArgumentWithANulByteBeforeStartingAnything) {
    EXPECT_THROW(run_process({"sh", "-c", std::string("echo a\0b", 8)}, {}, 5s),
                 std::runtime_error);
    EXPECT_THROW(run_process({"true"}, {}, 5s, Environment{std::string("A=1\0B=2", 7)}),
                 std::runtime_error);
    EXPECT_FALSE(has_child_processes());
}

// The child sees exactly the environment it is given, and is still found on our PATH when that
// environment has none.
TEST(RunProcess, GivenEnvironmentReplacesOursWhole) {
    const Environment environment = {"QB_FIRST=one", "QB_SPACED=two words", "QB_EMPTY="};
    const auto result = run_process({"env"}, {}, 5s, environment);
    EXPECT_EQ(result.standard_output, "QB_FIRST=one\nQB_SPACED=two words\nQB_EMPTY=\n");
    EXPECT_THAT(current_environment(), ::testing::Contains(::testing::StartsWith("PATH=")));
}

// 5 MiB each way at once: a runner that writes everything before reading would deadlock.
TEST(RunProcess, StreamsLargeInputAndOutputWithoutDeadlock) {
    const std::string input = every_byte_value(5 * 1024 * 1024);
    const auto result = run_process({"sh", "-c", "tee /dev/stderr"}, input, 30s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.standard_output == input) << "stdout differs";
    EXPECT_TRUE(result.standard_error == input) << "stderr differs";
}

TEST(RunProcess, AChildThatStopsReadingLeavesNoSigpipeBehind) {
    ASSERT_FALSE(is_sigpipe_pending());
    const auto result = run_process({"sh", "-c", "echo refused >&2; exit 4"},
                                    std::string(5 * 1024 * 1024, 'x'), 10s);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.standard_error, "refused\n");
    EXPECT_FALSE(is_sigpipe_pending());
    EXPECT_FALSE(has_child_processes());
}

// The connector ignores SIGPIPE (broken_pipes.hpp); lp and lpstat must not inherit that, or a
// tool writing into a closed pipe would run on instead of ending as it expects to.
TEST(RunProcess, AChildGetsSigpipeAtItsDefaultThoughWeIgnoreIt) {
    if (!std::filesystem::exists("/proc/self/status")) {
        GTEST_SKIP() << "no /proc/self/status to read a child's signal dispositions from";
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    const auto result = run_process({"cat", "/proc/self/status"}, {}, 5s);
    ::sigaction(SIGPIPE, &before, nullptr);

    const std::size_t line = result.standard_output.find("\nSigIgn:");
    ASSERT_NE(line, std::string::npos) << result.standard_output;
    const unsigned long long ignored =
        std::stoull(result.standard_output.substr(line + 9, 17), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "the child ignores SIGPIPE";
}

TEST(RunProcess, AMissingProgramIsNamedInTheFailure) {
    try {
        run_process({"quillbarrow-no-such-program"}, "data", 5s);
        FAIL() << "expected a failure";
    } catch (const ProcessStartError& error) {
        EXPECT_STREQ(error.what(), "quillbarrow-no-such-program not found");
    }
    EXPECT_FALSE(has_child_processes());
}

TEST(RunProcess, TimeOutKillsTheWholeProcessGroupAndReapsIt) {
    TempDir dir;
    const auto pid_file = dir / "grandchild";
    const auto finished = dir / "finished";
    const std::string script =
        "sleep 30 & echo $! > '" + pid_file.string() + "'; wait; touch '" + finished.string() + "'";
    try {
        run_process({"sh", "-c", script}, {}, 300ms);
        FAIL() << "expected a time-out";
    } catch (const ProcessTimeoutError& error) {
        EXPECT_STREQ(error.what(), "sh timed out after 300 ms");
    }
    EXPECT_FALSE(has_child_processes());
    EXPECT_FALSE(std::filesystem::exists(finished)) << "the child ran to its end";
    const pid_t grandchild = std::stoi(quillbarrow::testing::read_file(pid_file));
    // Reparented, so whoever adopts it reaps it; it must at least no longer run.
    for (int attempt = 0; attempt < 100 && !process_is_gone_or_zombie(grandchild); ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(process_is_gone_or_zombie(grandchild));
}

TEST(RunProcess, TimeOutAppliesAfterTheChildClosesItsOutputs) {
    EXPECT_THROW(run_process({"sh", "-c", "exec >&- 2>&- <&-; sleep 30"}, "input", 300ms),
                 ProcessTimeoutError);
    EXPECT_FALSE(has_child_processes());
}

TEST(RunProcess, TimeOutWhileTheChildIgnoresItsInput) {
    EXPECT_THROW(run_process({"sleep", "30"}, std::string(1024 * 1024, 'x'), 300ms),
                 ProcessTimeoutError);
    EXPECT_FALSE(has_child_processes());
}

TEST(RunProcess, TheChildInheritsNoOtherDescriptors) {
    // Opened without close-on-exec, as code elsewhere in the process might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const auto result = run_process({"ls", "/proc/self/fd"}, {}, 5s);
    ::close(stray);
    std::istringstream lines(result.standard_output);
    std::set<std::string> descriptors;
    for (std::string line; std::getline(lines, line);) descriptors.insert(line);
    // 3 is the directory that ls itself opens to list it.
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
}

// Each run's input reaches its own child and ends there: a pipe end leaked into a sibling
// started at the same moment would keep `cat` waiting for end of input.
TEST(RunProcess, ConcurrentRunsStayApart) {
    std::vector<std::future<std::string>> runs;
    for (int index = 0; index < 8; ++index) {
        runs.push_back(std::async(std::launch::async, [index]() -> std::string {
            const std::string input = std::to_string(index) + every_byte_value(256 * 1024);
            return run_process({"cat"}, input, 20s).standard_output == input ? "ok" : "differs";
        }));
    }
    for (auto& run : runs) EXPECT_EQ(run.get(), "ok");
    EXPECT_FALSE(has_child_processes());
}

}  // namespace
}  // namespace quillbarrow::platform
