// CUPS printing against fake `lpstat` and `lp` scripts placed first on PATH.

#include <fcntl.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/transport/cups_printers.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

using platform::Environment;

using namespace std::chrono_literals;
using quillbarrow::testing::every_byte_value;
using quillbarrow::testing::has_child_processes;
using quillbarrow::testing::read_file;
using quillbarrow::testing::ScopedEnv;
using quillbarrow::testing::TempDir;
using quillbarrow::testing::write_script;

class CupsPrintersTest : public ::testing::Test {
protected:
    CupsPrintersTest() { std::filesystem::create_directory(bin_); }

    // Installs a fake tool; `$OUT` in its body is the test's scratch directory.
    void fake(const std::string& name, const std::string& body) {
        write_script(bin_ / name, "OUT='" + dir_.path().string() + "'\n" + body);
    }
    std::filesystem::path out(const std::string& name) const { return dir_ / name; }
    std::string message_of_print(std::string_view data, const std::optional<std::string>& name) {
        try {
            printers_->print_raw(data, name);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no failure)";
    }
    void use_timeouts(CupsTimeouts timeouts) { printers_ = make_cups_printers(timeouts); }
    const std::filesystem::path& bin() const { return bin_; }
    PrinterAccess& printers() { return *printers_; }

private:
    TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
    ScopedEnv path_{"PATH", quillbarrow::testing::path_with(bin_)};
    std::unique_ptr<PrinterAccess> printers_ = make_cups_printers({.lpstat = 300ms, .lp = 300ms});
};

// Everything written to our own standard output and error while `run` runs.
template <typename F>
std::string own_output_during(F&& run) {
    TempDir capture_dir;
    const auto capture = capture_dir / "captured";
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    run();
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    for (const int fd : {file, saved_out, saved_err}) ::close(fd);
    return read_file(capture);
}

// Discovery lists what `lpstat -e` names, in its order, if `lpstat -p` has it as a printer.
TEST_F(CupsPrintersTest, DiscoveryRunsLpstatDashPAndDashEAndIgnoresTheirExitStatus) {
    fake("lpstat",
         "printf '%s\\n' \"$*\" >> \"$OUT/args\"\n"
         "if [ \"$1\" = -e ]; then printf 'Back_80mm\\nFront\\nFront/copies\\n'; exit 1; fi\n"
         "printf 'printer Front is idle.  enabled since today\\n'\n"
         "printf 'scheduler is running\\nprinter\\n\\tdescription\\n'\n"
         "printf 'printer Back_80mm disabled since yesterday\\n'\n"
         "echo 'lpstat: some complaint' >&2\n"
         "exit 1\n");
    EXPECT_EQ(printers().discover_printers(), (std::vector<std::string>{"Back_80mm", "Front"}));
    EXPECT_EQ(read_file(out("args")), "-p\n-e\n");
}

struct EmptyDiscoveryCase {
    const char* label;
    const char* lpstat_body;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EmptyDiscoveryCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

class CupsDiscoveryFailure : public CupsPrintersTest,
                             public ::testing::WithParamInterface<EmptyDiscoveryCase> {};

TEST_P(CupsDiscoveryFailure, GivesAnEmptyListAndLeavesNoProcess) {
    fake("lpstat", GetParam().lpstat_body);
    EXPECT_THAT(printers().discover_printers(), ::testing::IsEmpty());
    EXPECT_FALSE(has_child_processes());
}

INSTANTIATE_TEST_SUITE_P(Cases, CupsDiscoveryFailure,
                         ::testing::Values(EmptyDiscoveryCase{
                             "HangsPastTheTimeOut",
                             "printf 'printer A is idle\\n'; exec sleep 30"}),
                         [](const auto& test_case) { return std::string(test_case.param.label); });

// A Latin-1 byte in one state message costs that line only, and standard error isn't read.
// Jobs the scheduler can't be asked about are unknown, and say why.
TEST_F(CupsPrintersTest, JobsOfASchedulerThatCantBeReachedAreUnknownWithTheReason) {
    TempDir nowhere;
    const ScopedEnv server("CUPS_SERVER", (nowhere / "no-scheduler.sock").string());
    const std::vector<JobProgress> progress =
        printers().job_progress({{"Counter", "Counter-1"}, {"Bar", "Bar-2"}});
    ASSERT_EQ(progress.size(), 2u);
    for (const JobProgress& job : progress) {
        EXPECT_EQ(job.stage, JobProgress::Stage::unknown);
        EXPECT_THAT(job.message, ::testing::StartsWith("Cannot reach the printing system at "));
    }
}

TEST_F(CupsPrintersTest, UndecodableBytesSpoilOnlyTheirOwnLine) {
    fake("lpstat",
         "if [ \"$1\" = -e ]; then printf 'A\\nB\\377\\nC\\n'; exit 0; fi\n"
         "printf 'printer A is idle\\n\\tCaf\\351\\nprinter B\\377\\nprinter C\\n'\n"
         "printf 'lpstat: \\377\\n' >&2\n");
    EXPECT_EQ(printers().discover_printers(), (std::vector<std::string>{"A", "C"}));
}

// Both tools run with a fixed English UTF-8 locale whatever the desktop's language, with the
// rest of the environment (the scheduler's address above all) kept.
TEST_F(CupsPrintersTest, ToolsRunWithTheUntranslatedLocaleAndTheRestOfOurEnvironment) {
    const ScopedEnv lang("LANG", "de_DE.UTF-8");
    const ScopedEnv all("LC_ALL", "ja_JP.UTF-8");
    const ScopedEnv messages("LC_MESSAGES", "pt_BR.UTF-8");
    const ScopedEnv language("LANGUAGE", "es:de");
    const ScopedEnv server("CUPS_SERVER", "/run/cups/test.sock");
    const std::string dump = "env | grep -E '^(LANG|LANGUAGE|LC_[A-Z]+|CUPS_SERVER)=' | sort";
    fake("lpstat", dump + " > \"$OUT/lpstat_env\"");
    fake("lp", "cat > /dev/null; " + dump + " > \"$OUT/lp_env\"");
    printers().discover_printers();
    printers().print_raw("receipt", "Front");
    const std::string expected = "CUPS_SERVER=/run/cups/test.sock\nLC_ALL=C.UTF-8\n";
    EXPECT_EQ(read_file(out("lpstat_env")), expected);
    EXPECT_EQ(read_file(out("lp_env")), expected);
}

TEST(CupsToolEnvironment, FixesTheLocalePerSystem) {
    const Environment desktop = {
        "HOME=/home/shop", "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8",       "LC_CTYPE=de_DE.UTF-8",
        "LANGUAGE=de",     "LANGUID=7",        "CUPS_SERVER=localhost:631"};
    const Environment kept = {"HOME=/home/shop", "LANGUID=7", "CUPS_SERVER=localhost:631"};
    const auto with = [&](std::initializer_list<const char*> added) {
        Environment expected = kept;
        expected.insert(expected.end(), added.begin(), added.end());
        return expected;
    };
    EXPECT_EQ(cups_tool_environment("Linux", desktop), with({"LC_ALL=C.UTF-8"}));
    EXPECT_EQ(cups_tool_environment("FreeBSD", desktop), with({"LC_ALL=C.UTF-8"}));
    // macOS's CUPS reads LANG only when SOFTWARE is set, else the user's preferred languages.
    EXPECT_EQ(cups_tool_environment("Darwin", desktop),
              with({"LC_ALL=en_US.UTF-8", "LANG=en_US.UTF-8", "SOFTWARE="}));
    Environment with_software = desktop;
    with_software.emplace_back("SOFTWARE=CUPS/2.4");
    const Environment on_mac = cups_tool_environment("Darwin", with_software);
    EXPECT_EQ(
        std::count_if(on_mac.begin(), on_mac.end(),
                      [](const std::string& entry) { return entry.starts_with("SOFTWARE="); }),
        1);
}

TEST_F(CupsPrintersTest, DiscoveryWithoutLpstatGivesAnEmptyList) {
    const ScopedEnv only_empty_bin("PATH", bin().string());
    EXPECT_THAT(printers().discover_printers(), ::testing::IsEmpty());
}

TEST_F(CupsPrintersTest, ToolComplaintsNeverReachOurOwnOutput) {
    fake("lpstat",
         "[ \"$1\" = -e ] && echo A || echo 'printer A is idle'; echo 'lpstat: noise' >&2");
    fake("lp", "cat > /dev/null; echo 'lp: noise' >&2; echo 'request id is A-1'; exit 1");
    const std::string output = own_output_during([&] {
        EXPECT_EQ(printers().discover_printers(), std::vector<std::string>{"A"});
        EXPECT_EQ(message_of_print("data", "A"), "lp: noise");
    });
    EXPECT_EQ(output, "");
}

TEST_F(CupsPrintersTest, NoPrinterSelectedFailsBeforeLpRuns) {
    fake("lp", "touch \"$OUT/ran\"");
    EXPECT_EQ(message_of_print("data", std::nullopt), "No printer selected");
    EXPECT_EQ(message_of_print("data", ""), "No printer selected");
    EXPECT_FALSE(std::filesystem::exists(out("ran")));
}

// The name follows -d as its own argument, so a leading "-" or spaces can't turn it into an
// option; the 5 MiB payload covers every byte value and must arrive unchanged.
TEST_F(CupsPrintersTest, SendsExactArgumentsAndEveryByteToLp) {
    use_timeouts({.lpstat = 300ms, .lp = 30s});
    fake("lp", "printf '%s\\n' \"$@\" > \"$OUT/args\"; cat > \"$OUT/data\"");
    const std::string data = every_byte_value(5 * 1024 * 1024);
    printers().print_raw(data, "-x Kitchen 80mm");
    EXPECT_EQ(read_file(out("args")), "-d\n-x Kitchen 80mm\n-o\nraw\n");
    EXPECT_TRUE(read_file(out("data")) == data) << "the bytes lp received differ";
}

struct LpFailureCase {
    const char* label;
    const char* lp_body;
    const char* message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LpFailureCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

class CupsPrintFailure : public CupsPrintersTest,
                         public ::testing::WithParamInterface<LpFailureCase> {};

TEST_P(CupsPrintFailure, FailsWithLpsTrimmedErrorText) {
    fake("lp", GetParam().lp_body);
    EXPECT_EQ(message_of_print("receipt", "Front"), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CupsPrintFailure,
    ::testing::Values(
        LpFailureCase{"EmptyStderr", "exit 1", "lp failed"},
        LpFailureCase{"WhiteSpaceOnlyStderr", "printf ' \\n\\t' >&2; exit 1", "lp failed"},
        LpFailureCase{"StderrLosesItsNewline", "printf 'some error\\n' >&2; exit 1", "some error"},
        LpFailureCase{"StdoutIsNotTheMessage", "echo 'request id is Front-1'; exit 2", "lp failed"},
        LpFailureCase{"UndecodableBytesBecomeReplacementCharacters",
                      "printf '  bad \\377 byte\\n' >&2; exit 1", "bad \xef\xbf\xbd byte"},
        LpFailureCase{"KilledBySignal", "echo 'dying' >&2; kill -9 $$", "dying"},
        LpFailureCase{"NonZeroOnlyCounts", "echo 'lp: warning' >&2; exit 0", "(no failure)"}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

// lp's output is outside text: its error is cut to about a kilobyte, and a request id too long
// to be CUPS's is no id (cut, it would name no job to follow).
TEST_F(CupsPrintersTest, LpsLongOutputIsBounded) {
    fake("lp", "cat > /dev/null; head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 1");
    const std::string message = message_of_print("receipt", "Front");
    EXPECT_EQ(message, std::string(1021, 'e') + "\xE2\x80\xA6");

    fake("lp",
         "cat > /dev/null; printf 'request id is Front-'; head -c 102400 /dev/zero | "
         "tr '\\0' 7; echo ' (1 file(s))'");
    const Submission submission = printers().print_raw("receipt", "Front");
    EXPECT_EQ(submission.system_job, "");
    EXPECT_EQ(submission.bytes, 7u);
}

TEST_F(CupsPrintersTest, MissingLpFailsWithAClearMessage) {
    const ScopedEnv only_empty_bin("PATH", bin().string());
    EXPECT_EQ(message_of_print("receipt", "Front"), "lp not found");
}

TEST_F(CupsPrintersTest, HangingLpIsKilledAtItsTimeOut) {
    fake("lp", "cat > /dev/null; sleep 30; touch \"$OUT/finished\"");
    EXPECT_EQ(message_of_print("receipt", "Front"), "lp timed out after 300 ms");
    EXPECT_FALSE(has_child_processes());
    EXPECT_FALSE(std::filesystem::exists(out("finished")));
}

TEST_F(CupsPrintersTest, LpInheritsNoDescriptorBeyondItsStandardStreams) {
    const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(stray, 0);
    fake("lp", "cat > /dev/null; exec ls -l /proc/self/fd > \"$OUT/fds\"");
    printers().print_raw("receipt", "Front");
    ::close(stray);
    // Besides 0, 1 and 2, ls holds only the directory it is listing.
    std::istringstream listing(read_file(out("fds")));
    std::vector<std::string> others;
    for (std::string line; std::getline(listing, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto number_start = line.rfind(' ', arrow - 1) + 1;
        const std::string number = line.substr(number_start, arrow - number_start);
        const std::string target = line.substr(arrow + 4);
        const bool listed_directory = target.starts_with("/proc/") && target.ends_with("/fd");
        if (number != "0" && number != "1" && number != "2" && !listed_directory) {
            others.push_back(number + " -> " + target);
        }
    }
    EXPECT_THAT(others, ::testing::IsEmpty());
}

TEST_F(CupsPrintersTest, ConcurrentPrintsEachReachTheirPrinter) {
    use_timeouts({.lpstat = 300ms, .lp = 20s});
    fake("lp", "cat > \"$OUT/$2\"");
    std::vector<std::future<void>> prints;
    for (int index = 0; index < 6; ++index) {
        prints.push_back(std::async(std::launch::async, [this, index] {
            printers().print_raw(std::string(100000, static_cast<char>('a' + index)),
                                 "queue" + std::to_string(index));
        }));
    }
    for (auto& print : prints) print.get();
    for (int index = 0; index < 6; ++index) {
        EXPECT_EQ(read_file(out("queue" + std::to_string(index))),
                  std::string(100000, static_cast<char>('a' + index)));
    }
}

}  // namespace
}  // namespace quillbarrow::printing
