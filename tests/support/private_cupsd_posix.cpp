#include "support/private_cupsd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process_runner.hpp"

extern char** environ;

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;

// The tool on PATH or in the usual sbin directories, which a test's PATH may lack.
std::optional<std::filesystem::path> find_program(const std::string& name) {
    std::string directories = platform::environment_variable("PATH").value_or("");
    directories += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::istringstream list(directories);
    for (std::string directory; std::getline(list, directory, ':');) {
        if (directory.empty()) continue;
        const auto candidate = std::filesystem::path(directory) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path require_program(const std::string& name, const std::string& package) {
    if (auto found = find_program(name)) return *found;
    throw std::runtime_error(name + " is not installed (Debian package " + package +
                             "); the CUPS integration tests need it");
}

// Copies the job (the file in $6, else standard input) to the path in the device URI, through a
// rename so that a reader never sees half a job. Without arguments it lists its device, as
// backends must.
constexpr const char* CAPTURE_BACKEND = R"(#!/bin/sh
if [ $# -eq 0 ]; then
    echo 'direct capture "Unknown" "Byte capture"'
    exit 0
fi
out="${DEVICE_URI#capture:}"
if [ $# -ge 6 ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
mv "$out.part" "$out"
)";

// Runs the script that the device URI names, with the job on standard input.
constexpr const char* SCRIPT_BACKEND = R"(#!/bin/sh
if [ $# -eq 0 ]; then
    echo 'direct script "Unknown" "Test script"'
    exit 0
fi
script="${DEVICE_URI#script:}"
if [ $# -ge 6 ]; then exec /bin/sh "$script" "$@" < "$6"; else exec /bin/sh "$script" "$@"; fi
)";

bool scheduler_answers(const std::string& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

PrivateCupsd::PrivateCupsd() : socket_((root_ / "cups.sock").string()) {
    write_configuration();
    start();
    try {
        wait_until_ready();
    } catch (...) {
        stop();
        throw;
    }
}

PrivateCupsd::~PrivateCupsd() {
    stop();
}

void PrivateCupsd::write_configuration() const {
    for (const char* directory : {"conf", "spool", "spool/tmp", "state", "cache", "log", "out",
                                  "serverbin", "serverbin/backend"}) {
        std::filesystem::create_directories(root_ / directory);
    }
    // Everything cupsd runs besides backends comes from the installed server directory.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/cups")) {
        if (entry.path().filename() == "backend") continue;
        std::filesystem::create_directory_symlink(entry.path(),
                                                  root_ / "serverbin" / entry.path().filename());
    }
    // CUPS's own network backend, for queues whose device is a TCP port.
    if (std::filesystem::exists("/usr/lib/cups/backend/socket")) {
        std::filesystem::create_symlink("/usr/lib/cups/backend/socket",
                                        root_ / "serverbin/backend/socket");
    }
    // Owner-only, so cupsd runs them as root and they may write anywhere.
    for (const auto& [name, text] :
         {std::pair{"capture", CAPTURE_BACKEND}, std::pair{"script", SCRIPT_BACKEND}}) {
        const auto backend = root_ / "serverbin/backend" / name;
        write_file(backend, text);
        ::chmod(backend.c_str(), 0700);
    }
    std::filesystem::create_directories(root_ / "scripts");

    const std::string root = root_.path().string();
    write_file(root_ / "conf/cupsd.conf", "Listen " + socket_ +
                                              "\n"
                                              "LogLevel warn\n"
                                              "AccessLogLevel all\n"
                                              "Browsing Off\n"
                                              "WebInterface No\n"
                                              "DefaultAuthType None\n"
                                              "<Location />\n"
                                              "  Order allow,deny\n"
                                              "  Allow all\n"
                                              "</Location>\n"
                                              "<Policy default>\n"
                                              "  <Limit All>\n"
                                              "    Order deny,allow\n"
                                              "  </Limit>\n"
                                              "</Policy>\n");
    write_file(root_ / "conf/cups-files.conf",
               "ServerRoot " + root + "/conf\n" + "RequestRoot " + root + "/spool\n" + "TempDir " +
                   root + "/spool/tmp\n" + "StateDir " + root + "/state\n" + "CacheDir " + root +
                   "/cache\n" + "ServerBin " + root + "/serverbin\n" + "AccessLog " + root +
                   "/log/access_log\n" + "ErrorLog " + root + "/log/error_log\n" + "PageLog " +
                   root + "/log/page_log\n");
}

void PrivateCupsd::start() {
    const std::string cupsd = require_program("cupsd", "cups-daemon").string();
    const std::string config = (root_ / "conf/cupsd.conf").string();
    const std::string files = (root_ / "conf/cups-files.conf").string();
    const std::string console_log = (root_ / "log/console").string();
    std::vector<std::string> arguments = {cupsd, "-f", "-c", config, "-s", files};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console_log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own process group, so that stopping it also takes any backend it left running.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error =
        ::posix_spawn(&pid_, cupsd.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start cupsd: " + std::string(std::strerror(error)));
    }
}

void PrivateCupsd::wait_until_ready() const {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!scheduler_answers(socket_)) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            throw std::runtime_error("cupsd exited at start-up:\n" + log_text());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("cupsd did not answer on " + socket_ + " within 15 s:\n" +
                                     log_text());
        }
        std::this_thread::sleep_for(20ms);
    }
}

void PrivateCupsd::stop() noexcept {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        // Noticed without reaping, so the process group can't be reused before the kill below.
        siginfo_t info{};
        const bool exited =
            ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_;
        if (exited || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string PrivateCupsd::log_text() const {
    std::string text;
    for (const char* name : {"log/console", "log/error_log"}) {
        const auto path = root_ / name;
        if (std::filesystem::exists(path)) text += read_file(path);
    }
    return text;
}

std::filesystem::path PrivateCupsd::add_raw_queue(const std::string& name,
                                                  const std::filesystem::path& description) {
    // Numbered rather than named: a device URI must be ASCII, a queue name need not be.
    const auto output = root_ / "out" / ("queue-" + std::to_string(++queue_count_));
    add_device_queue(name, "capture:" + output.string(), description);
    return output;
}

void PrivateCupsd::add_backend_queue(const std::string& name, const std::string& script,
                                     const std::vector<std::string>& options) {
    const auto file = root_ / "scripts" / ("queue-" + std::to_string(++queue_count_) + ".sh");
    write_file(file, script);
    add_device_queue(name, "script:" + file.string(), {}, options);
}

void PrivateCupsd::cancel_job(const std::string& job_id) {
    const std::string cancel = require_program("cancel", "cups-client").string();
    const auto result = platform::run_process({cancel, "-h", socket_, job_id}, {}, 30s);
    if (result.exit_code != 0) {
        throw std::runtime_error("cancel could not cancel " + job_id + ": " +
                                 result.standard_error);
    }
}

std::size_t PrivateCupsd::ipp_requests(std::string_view operation) const {
    const auto path = root_ / "log/access_log";
    if (!std::filesystem::exists(path)) return 0;
    // "localhost - - [date] "POST / HTTP/1.1" 200 590 CUPS-Get-Printers successful-ok"
    const std::string log = read_file(path);
    const std::string field = " " + std::string(operation) + " ";
    std::size_t count = 0;
    for (std::size_t at = log.find(field); at != std::string::npos; at = log.find(field, at + 1))
        ++count;
    return count;
}

void PrivateCupsd::add_device_queue(const std::string& name, const std::string& device_uri,
                                    const std::filesystem::path& description,
                                    const std::vector<std::string>& options) {
    if (device_uri.starts_with("socket:") &&
        !std::filesystem::exists(root_ / "serverbin/backend/socket")) {
        throw std::runtime_error("CUPS's socket backend is not installed (Debian package cups)");
    }
    const std::string lpadmin = require_program("lpadmin", "cups-client").string();
    std::vector<std::string> command{lpadmin, "-h", socket_, "-p", name, "-E", "-v", device_uri};
    if (description.empty()) {
        command.insert(command.end(), {"-m", "raw"});
    } else {
        command.insert(command.end(), {"-P", description.string()});
    }
    for (const std::string& option : options) command.insert(command.end(), {"-o", option});
    const auto result = platform::run_process(command, {}, 30s);
    if (result.exit_code != 0) {
        throw std::runtime_error("lpadmin could not add " + name + ": " + result.standard_error);
    }
}

void PrivateCupsd::disable_queue(const std::string& name, const std::string& reason) {
    administer("cupsdisable", "stop", name, reason);
}

void PrivateCupsd::reject_jobs(const std::string& name, const std::string& reason) {
    administer("cupsreject", "close", name, reason);
}

void PrivateCupsd::administer(const std::string& tool, const std::string& verb,
                              const std::string& name, const std::string& reason) const {
    const std::string program = require_program(tool, "cups-client").string();
    const auto result =
        platform::run_process({program, "-h", socket_, "-r", reason, name}, {}, 30s);
    if (result.exit_code != 0) {
        throw std::runtime_error(tool + " could not " + verb + " " + name + ": " +
                                 result.standard_error);
    }
}

std::string PrivateCupsd::wait_for_output(const std::filesystem::path& file,
                                          std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("no job arrived in " + file.string() + ":\n" + log_text());
        }
        std::this_thread::sleep_for(20ms);
    }
    return read_file(file);
}

}  // namespace quillbarrow::testing
