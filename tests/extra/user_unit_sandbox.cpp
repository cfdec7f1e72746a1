// The installed systemd user unit, started by a real `systemd --user` for an unprivileged user:
// under the unit's sandbox the connector must make its configuration directory on first start,
// keep its settings, print through the real lpstat and lp to a private CUPS scheduler, pair
// over HTTPS and print a cloud job; where the system refuses user namespaces, the installed
// generator must relax the unit so that the connector still starts and prints.
//
// It needs root: it gives the user manager a cgroup of its own below this process's and works
// in a mount namespace of its own with fresh /run, /home, /tmp and /var/tmp. /run/systemd/system
// is made there, so that `systemd --user` also runs where systemd isn't the init process. Where
// root, systemd, a private mount namespace (a chroot has none: its / is no mount point) or a
// writable cgroup file system are missing, every test is skipped with the reason. The cases
// that need more skip where the system can't give it: the sandbox where the shop's user gets no
// user namespace or systemd ignores it (a chroot), the refusal of user namespaces where
// /proc/sys is read-only (a container). A container that can't hide /proc/kmsg still runs the
// sandbox case, which then expects the generator's drop-in for it.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "platform/process_runner.hpp"
#include "printing/documents/escpos.hpp"
#include "support/bridge_service.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/private_cupsd.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_peer.hpp"

namespace quillbarrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr unsigned short CONNECTOR_PORT = 8765;
const fs::path TEST_ROOT = "/run/quillbarrow-unit-test";
// A prefix with a space and a percent sign: the unit must quote and escape the program's path.
const fs::path PREFIX = TEST_ROOT / "opt/Quillbarrow 100%";
// Where the scheduler and the certificates live: outside /tmp, which the unit makes private.
const fs::path SCRATCH = TEST_ROOT / "scratch";
const fs::path HOME_DIR = "/home/shop";
const char* const UNIT = "quillbarrow-connector.service";

struct Skip {
    std::string reason;
};

std::string system_error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void check_call(int result, const std::string& what) {
    if (result != 0) throw std::runtime_error(system_error_text(what));
}

// The file's text, or "" when it can't be read (a process or cgroup that has gone).
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One write(2) of the whole text, as control files such as uid_map and cgroup.procs need.
void write_text(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(system_error_text("open " + path.string()));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!written) throw std::runtime_error(system_error_text("write " + path.string()));
}

void make_directory(const fs::path& path, mode_t mode, uid_t owner, gid_t group) {
    fs::create_directories(path);
    check_call(::chmod(path.c_str(), mode), "chmod " + path.string());
    check_call(::chown(path.c_str(), owner, group), "chown " + path.string());
}

void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
    check_call(::lchown(root.c_str(), uid, gid), "chown " + root.string());
    for (const auto& entry : fs::recursive_directory_iterator(root))
        check_call(::lchown(entry.path().c_str(), uid, gid), "chown " + entry.path().string());
}

platform::ProcessResult run(const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout = 60s) {
    return platform::run_process(arguments, "", timeout);
}

// The shop's account: a user and group id that no one on this system has.
struct ShopUser {
    uid_t uid = 0;
    gid_t gid = 0;

    static ShopUser unused() {
        for (uid_t id = 61234; id < 62000; ++id) {
            if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return {id, id};
        }
        throw Skip{"no free user id between 61234 and 62000"};
    }

    fs::path runtime_dir() const { return "/run/user/" + std::to_string(uid); }

    // Runs the command as this user, with no supplementary groups.
    platform::ProcessResult run_as(std::vector<std::string> command) const {
        command.insert(command.begin(), {"setpriv", "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(gid), "--clear-groups", "--"});
        return run(command);
    }
};

// "" where the probe succeeds, else its reason with what the command said.
std::string refusal(const platform::ProcessResult& probe, const std::string& reason) {
    if (probe.exit_code == 0) return "";
    std::string said = probe.standard_error;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return reason + (said.empty() ? "" : " (" + said + ")");
}

// This process's mount namespace, made private, with fresh file systems on the directories
// that the test fills: nothing it mounts or writes there is seen outside.
void enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0)
        throw Skip{system_error_text("no mount namespace of the test's own (unshare)")};
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without it every mount made here would show outside too.
        if (errno == EINVAL)
            throw Skip{
                "/ is not a mount point (a chroot?), so the test's mount namespace can't "
                "be made private"};
        throw std::runtime_error(system_error_text("make / private"));
    }
}

// Whether this process's root differs from the init process's, as in a chroot. systemd then
// ignores every sandbox setting of a unit.
bool in_chroot() {
    struct stat root {};
    struct stat init_root {};
    if (::stat("/", &root) != 0 || ::stat("/proc/1/root", &init_root) != 0) return false;
    return root.st_dev != init_root.st_dev || root.st_ino != init_root.st_ino;
}

void mount_tmpfs(const fs::path& directory, const char* mode) {
    const std::string options = std::string("mode=") + mode;
    check_call(::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()),
               "mount a tmpfs on " + directory.string());
}

// The cgroup directories that systemd uses, as mount point plus this process's path there: the
// unified hierarchy, and the named "systemd" one of a legacy or hybrid layout.
std::vector<fs::path> own_cgroups() {
    std::map<std::string, std::string> paths;  // "unified" or "systemd" -> path in it
    std::istringstream cgroup(read_text("/proc/self/cgroup"));
    for (std::string line; std::getline(cgroup, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (controllers.empty()) paths["unified"] = line.substr(second + 1);
        if (controllers == "name=systemd") paths["systemd"] = line.substr(second + 1);
    }
    std::vector<fs::path> result;
    std::istringstream mounts(read_text("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        const auto separator = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || std::distance(separator, words.end()) < 4) continue;
        const std::string& type = *(separator + 1);
        const std::string& options = *(separator + 3);
        std::string hierarchy;
        if (type == "cgroup2") hierarchy = "unified";
        if (type == "cgroup" && options.find("name=systemd") != std::string::npos)
            hierarchy = "systemd";
        if (hierarchy.empty() || !paths.contains(hierarchy)) continue;
        result.push_back(fs::path(words[4]) / fs::path(paths[hierarchy]).relative_path());
    }
    return result;
}

// A cgroup of the user manager's own below this process's, in every hierarchy systemd uses,
// owned by the user as systemd's delegation to a user manager would make it. Whatever still
// runs in it when the object goes is killed, and the directories are removed.
class ManagerCgroup {
public:
    explicit ManagerCgroup(const ShopUser& user) {
        const std::string name = "quillbarrow-unit-test-" + std::to_string(::getpid());
        try {
            for (const fs::path& parent : own_cgroups()) {
                const fs::path directory = parent / name;
                if (::mkdir(directory.c_str(), 0755) != 0)
                    throw Skip{system_error_text("cannot make a cgroup for the user manager in " +
                                                 parent.string())};
                directories_.push_back(directory);
                chown_tree(directory, user.uid, user.gid);
            }
            if (directories_.empty()) throw Skip{"no cgroup file system found"};
        } catch (...) {
            remove();
            throw;
        }
    }

    ~ManagerCgroup() { remove(); }

    ManagerCgroup(const ManagerCgroup&) = delete;
    ManagerCgroup& operator=(const ManagerCgroup&) = delete;

    const std::vector<fs::path>& directories() const { return directories_; }

private:
    static std::vector<pid_t> processes_below(const fs::path& directory) {
        std::vector<pid_t> pids;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(directory, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->path().filename() != "cgroup.procs") continue;
            std::istringstream list(read_text(it->path()));
            for (pid_t pid; list >> pid;) pids.push_back(pid);
        }
        return pids;
    }

    void remove() noexcept {
        for (const fs::path& directory : directories_) kill_all_in(directory);
        for (const fs::path& directory : directories_) remove_tree(directory);
    }

    // Only processes that this test's user manager started can be in the cgroup.
    static void kill_all_in(const fs::path& directory) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            const std::vector<pid_t> pids = processes_below(directory);
            if (pids.empty() || std::chrono::steady_clock::now() > deadline) return;
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(50ms);
        }
    }

    static void remove_tree(const fs::path& directory) {
        std::error_code ignored;
        std::vector<fs::path> below;
        for (auto it = fs::recursive_directory_iterator(directory, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) below.push_back(it->path());
        }
        for (auto it = below.rbegin(); it != below.rend(); ++it) ::rmdir(it->c_str());
        ::rmdir(directory.c_str());
    }

    std::vector<fs::path> directories_;
};

std::string systemd_binary() {
    for (const char* candidate : {"/usr/lib/systemd/systemd", "/lib/systemd/systemd"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    throw Skip{"systemd is not installed (Debian package systemd)"};
}

// `systemd --user` for the shop's user, in its own cgroup, with HOME and the runtime directory
// and nothing else in its environment. With `deny_user_namespaces` it runs in a user namespace
// whose limit of further user namespaces is 0, as on a system that refuses them.
class UserManager {
public:
    UserManager(const ShopUser& user, bool deny_user_namespaces)
        : user_(user), cgroup_(user), log_(TEST_ROOT / "user-manager.log") {
        try {
            start(deny_user_namespaces);
            wait_until_running();
        } catch (...) {
            stop();
            throw;
        }
    }

    ~UserManager() { stop(); }
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    // systemctl --user, run as the user.
    platform::ProcessResult systemctl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {"setpriv",
                                            "--reuid=" + std::to_string(user_.uid),
                                            "--regid=" + std::to_string(user_.gid),
                                            "--clear-groups",
                                            "--",
                                            "env",
                                            "-i"};
        for (const std::string& variable : environment()) command.push_back(variable);
        command.insert(command.end(), {"systemctl", "--user", "--no-pager"});
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command);
    }

    std::string show(const std::string& property) const {
        std::string value =
            systemctl({"show", "--property=" + property, "--value", UNIT}).standard_output;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    std::string log() const { return read_text(log_); }

private:
    std::vector<std::string> environment() const {
        return {"HOME=" + HOME_DIR.string(), "XDG_RUNTIME_DIR=" + user_.runtime_dir().string(),
                "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
    }

    // With `deny_user_namespaces` the user namespace is made by unshare(1), since a process
    // with threads (this one under ThreadSanitizer) can't make one, and a shell in it stops
    // until its ids are mapped; then the limit is set and the user manager starts as the user.
    void start(bool deny_user_namespaces) {
        const std::string program = systemd_binary();
        const std::string uid = std::to_string(user_.uid);
        const std::string gid = std::to_string(user_.gid);
        std::vector<std::string> arguments = {program, "--user"};
        if (deny_user_namespaces) {
            // A process gets back its capabilities in the new namespace only through exec(2)
            // once its ids are mapped, so a second shell sets the limit.
            arguments = {"/usr/bin/unshare",
                         "--user",
                         "--",
                         "/bin/sh",
                         "-c",
                         "kill -STOP $$ && exec /bin/sh -c \"$0\"",
                         "echo 0 >/proc/sys/user/max_user_namespaces && exec setpriv --reuid=" +
                             uid + " --regid=" + gid + " --clear-groups -- " + program + " --user"};
        }
        // Everything the child uses is made before fork: after it, only system calls.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment_text = environment();
        std::vector<char*> envp;
        for (std::string& variable : environment_text) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string log_path = log_.string();
        const uid_t user_id = user_.uid;
        const gid_t group_id = user_.gid;

        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error(system_error_text("fork"));
        if (pid_ == 0) {
            // Stopped until the parent has put it in its cgroup. Exit statuses 120 and up name
            // the step that failed.
            ::kill(::getpid(), SIGSTOP);
            const int input = ::open("/dev/null", O_RDONLY);
            const int output = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (input < 0 || output < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 ||
                ::dup2(output, 2) < 0)
                ::_exit(120);
            if (!deny_user_namespaces &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(group_id, group_id, group_id) != 0 ||
                 ::setresuid(user_id, user_id, user_id) != 0))
                ::_exit(121);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(122);
        }
        const std::string pid = std::to_string(pid_);
        wait_until_stopped();
        for (const fs::path& directory : cgroup_.directories())
            write_text(directory / "cgroup.procs", pid);
        ::kill(pid_, SIGCONT);
        if (deny_user_namespaces) {
            wait_until_stopped();
            // The whole id range, unchanged: only the limit differs from the parent namespace.
            write_text("/proc/" + pid + "/uid_map", "0 0 4294967295\n");
            write_text("/proc/" + pid + "/gid_map", "0 0 4294967295\n");
            ::kill(pid_, SIGCONT);
        }
    }

    void wait_until_stopped() {
        int status = 0;
        if (::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status)) return;
        pid_ = -1;
        throw std::runtime_error("the user manager's process ended (wait status " +
                                 std::to_string(status) + ") before it was set up:\n" + log());
    }

    void wait_until_running() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("systemd --user ended at start-up (wait status " +
                                         std::to_string(status) + "):\n" + log());
            }
            const std::string state = systemctl({"is-system-running"}).standard_output;
            if (state == "running\n" || state == "degraded\n") return;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("systemd --user is not running after 60 s (" + state +
                                         "):\n" + log());
            std::this_thread::sleep_for(100ms);
        }
    }

    // SIGTERM makes the manager stop its units and exit; the cgroup takes what is left.
    void stop() noexcept {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // in case it is still stopped for its set-up
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        pid_ = -1;
    }

    ShopUser user_;
    ManagerCgroup cgroup_;
    fs::path log_;
    pid_t pid_ = -1;
};

// Mount points of a process, each with its options and the root of the mounted file system.
struct Mount {
    std::string root;
    std::string options;
};

std::map<std::string, Mount> mounts_of(pid_t pid) {
    std::map<std::string, Mount> result;  // a later mount on the same point hides the earlier
    std::istringstream mounts(read_text("/proc/" + std::to_string(pid) + "/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options;
        fields >> id >> parent >> device >> root >> point >> options;
        result[point] = {root, options};
    }
    return result;
}

bool read_only(const Mount& mount) {
    return ("," + mount.options + ",").find(",ro,") != std::string::npos;
}

// The value of one "Name:\tvalue" line of /proc/PID/status.
std::string status_field(pid_t pid, const std::string& name) {
    std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) {
            const auto value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

mode_t permissions(const fs::path& path) {
    struct stat info {};
    check_call(::stat(path.c_str(), &info), "stat " + path.string());
    return info.st_mode & 07777;
}

class UserUnitSandbox : public ::testing::Test {
protected:
    // Once per process: the private mount namespace, the installation, the search paths.
    static void SetUpTestSuite() {
        try {
            if (::geteuid() != 0) throw Skip{"needs root (a user manager for a test user)"};
            systemd_binary();
            user_ = ShopUser::unused();
            enter_private_mount_namespace();
            mount_tmpfs("/run", "0755");
            // Installed before /home and /tmp are covered, in case the build tree is there.
            fs::create_directories(PREFIX.parent_path());
            const auto installed = run({QUILLBARROW_CMAKE_COMMAND, "--install",
                                        QUILLBARROW_BUILD_DIR, "--prefix", PREFIX.string()},
                                       300s);
            if (installed.exit_code != 0)
                throw std::runtime_error("cmake --install failed:\n" + installed.standard_output +
                                         installed.standard_error);
            mount_tmpfs("/home", "0755");
            mount_tmpfs("/tmp", "1777");
            mount_tmpfs("/var/tmp", "1777");
            // What a booted system has, and the places where a user manager finds units and
            // generators that the system provides.
            for (const char* directory : {"/run/systemd/system", "/run/systemd/unit-root",
                                          "/run/systemd/user", "/run/systemd/user-generators"})
                fs::create_directories(directory);
            fs::create_symlink(PREFIX / "lib/systemd/user" / UNIT,
                               fs::path("/run/systemd/user") / UNIT);
            fs::create_symlink(
                PREFIX / "lib/systemd/user-generators/quillbarrow-connector-generator",
                "/run/systemd/user-generators/quillbarrow-connector-generator");
            make_directory(SCRATCH, 0755, 0, 0);
            ::setenv("TMPDIR", SCRATCH.c_str(), 1);
            ManagerCgroup writable(user_);  // skips here, for every test, where it can't be made

            // What this system lets the unit have: the generator's own questions, asked as the
            // shop's user, whose user manager runs the generator.
            sandbox_refusal_ =
                in_chroot()
                    ? "systemd ignores a unit's sandbox in a chroot"
                    : refusal(user_.run_as({"unshare", "--user", "--mount", "true"}),
                              "this system refuses the shop's user a user namespace (as every "
                              "chroot does), which the sandbox needs: the generator relaxes it");
            kernel_log_hidden_ = user_
                                     .run_as({"unshare", "--user", "--map-root-user", "--mount",
                                              "sh", "-c", "mount --bind /dev/null /proc/kmsg"})
                                     .exit_code == 0;
        } catch (const Skip& skip) {
            skip_reason_ = skip.reason;
        } catch (const std::exception& failure) {
            setup_failure_ = failure.what();
        }
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        ASSERT_EQ(setup_failure_, "");
        // A fresh home without a .config directory and a fresh runtime directory, as for a
        // user who has never run the connector.
        std::error_code ignored;
        fs::remove_all(HOME_DIR, ignored);
        fs::remove_all(user_.runtime_dir(), ignored);
        fs::remove_all(TEST_ROOT / "log", ignored);
        fs::remove_all(dropin_dir(), ignored);
        make_directory(HOME_DIR, 0755, user_.uid, user_.gid);
        make_directory(user_.runtime_dir(), 0700, user_.uid, user_.gid);
        make_directory(TEST_ROOT / "log", 0755, user_.uid, user_.gid);
    }

    // What the connector needs to see here (the scheduler, a trusted certificate) and where its
    // output goes, in a drop-in of the kind a site adds.
    void configure(const std::vector<std::string>& environment) {
        fs::create_directories(dropin_dir());
        std::string text = "[Service]\n";
        for (const std::string& variable : environment)
            text += "Environment=\"" + variable + "\"\n";
        text += "StandardOutput=append:" + (TEST_ROOT / "log/connector.log").string() + "\n";
        write_file(dropin_dir() / "test-environment.conf", text);
    }

    void start_manager(bool deny_user_namespaces = false) {
        manager_.emplace(user_, deny_user_namespaces);
    }

    // Starts (or restarts) the connector and waits until it answers GET /health. A connector
    // that systemd had to start again failed to start.
    void start_connector(const char* verb = "start") {
        const std::string restarts_before = manager_->show("NRestarts");
        const auto started = manager_->systemctl({verb, UNIT});
        ASSERT_EQ(started.exit_code, 0) << started.standard_error << diagnostics();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                if (get(CONNECTOR_PORT, "/health").status == 200) return;
            } catch (const std::exception&) {
            }
            ASSERT_EQ(manager_->show("NRestarts"), restarts_before)
                << "the connector failed to start" << diagnostics();
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "the connector did not answer /health within 30 s" << diagnostics();
    }

    pid_t main_pid() const {
        const std::string pid = manager_->show("MainPID");
        return pid.empty() ? 0 : std::stoi(pid);
    }

    std::string diagnostics() const {
        std::string text = "\n" + manager_->systemctl({"status", "-l", UNIT}).standard_output;
        std::error_code ignored;
        if (fs::exists(TEST_ROOT / "log/connector.log", ignored))
            text += "connector output:\n" + read_text(TEST_ROOT / "log/connector.log");
        return text;
    }

    static fs::path dropin_dir() {
        return fs::path("/run/systemd/user") / (std::string(UNIT) + ".d");
    }

    static fs::path config_dir() { return HOME_DIR / ".config/quillbarrow/printer-connector"; }

    // The scheduler's directory must be open to the shop's user, as /run/cups is.
    static std::string reachable(const PrivateCupsd& cupsd) {
        ::chmod(fs::path(cupsd.server()).parent_path().c_str(), 0755);
        return cupsd.server();
    }

    static fs::path generator_dropin(const std::string& name) {
        return user_.runtime_dir() / "systemd/generator/quillbarrow-connector.service.d" / name;
    }

    static ShopUser user_;
    static std::string skip_reason_;
    static std::string setup_failure_;
    // Why the unit's sandbox can't be in force here; "" where it can.
    static std::string sandbox_refusal_;
    // Whether a user namespace can cover /proc/kmsg (not in a container), as ProtectKernelLogs=
    // does.
    static bool kernel_log_hidden_;
    std::optional<UserManager> manager_;
};

ShopUser UserUnitSandbox::user_;
std::string UserUnitSandbox::skip_reason_;
std::string UserUnitSandbox::setup_failure_;
std::string UserUnitSandbox::sandbox_refusal_;
bool UserUnitSandbox::kernel_log_hidden_ = false;

TEST_F(UserUnitSandbox, FirstStartMakesTheConfigurationDirectoryPrintsAndKeepsTheSettings) {
    PrivateCupsd cupsd;
    const fs::path front = cupsd.add_raw_queue("Front");
    configure({"CUPS_SERVER=" + reachable(cupsd)});
    start_manager();
    start_connector();
    if (HasFatalFailure()) return;

    for (const fs::path& directory : {config_dir().parent_path(), config_dir()}) {
        ASSERT_TRUE(fs::is_directory(directory)) << directory << diagnostics();
        EXPECT_EQ(permissions(directory), 0700u) << directory;
    }

    const HttpReply selected =
        post(CONNECTOR_PORT, "/select-printer", R"({"printer_name": "Front"})");
    EXPECT_EQ(selected.body, R"({"success": true, "printer": "Front"})") << diagnostics();
    EXPECT_EQ(permissions(config_dir() / "config.json"), 0600u);

    const HttpReply printed = post(CONNECTOR_PORT, "/test-print", "");
    EXPECT_EQ(printed.body, R"({"success": true, "printer": "Front"})") << diagnostics();
    EXPECT_THAT(cupsd.wait_for_output(front), HasSubstr("Printer Test"));
    // Inside the sandbox too, IPP reaches the scheduler that lp prints to: the printer's state
    // comes from it, and so does the test print's outcome.
    EXPECT_THAT(get(CONNECTOR_PORT, "/printers").body,
                HasSubstr(R"({"name": "Front", "state": "ready")"))
        << diagnostics();
    EXPECT_TRUE(quillbarrow::testing::eventually([] {
        return get(CONNECTOR_PORT, "/jobs").body.find(R"("outcome": "printed")") !=
               std::string::npos;
    })) << get(CONNECTOR_PORT, "/jobs").body;

    // The setting outlives the process, and lpstat still lists the queue.
    start_connector("restart");
    if (HasFatalFailure()) return;
    const HttpReply status = get(CONNECTOR_PORT, "/status");
    EXPECT_THAT(status.body, HasSubstr(R"("printer": "Front")")) << diagnostics();
    EXPECT_THAT(status.body, HasSubstr(R"("printers": ["Front"])"));
}

TEST_F(UserUnitSandbox, TheSandboxIsInForceOnTheRunningConnector) {
    if (!sandbox_refusal_.empty()) GTEST_SKIP() << sandbox_refusal_;
    configure({});
    start_manager();
    start_connector();
    if (HasFatalFailure()) return;
    const pid_t pid = main_pid();
    ASSERT_GT(pid, 0) << diagnostics();

    const std::map<std::string, Mount> mounts = mounts_of(pid);
    const struct {
        std::string point;
        bool read_only;
    } expected[] = {
        {"/", true},     {"/home", true},
        {"/run", true},  {(HOME_DIR / ".config/quillbarrow").string(), false},
        {"/tmp", false},
    };
    for (const auto& mount : expected) {
        ASSERT_TRUE(mounts.contains(mount.point)) << mount.point << " is not a mount point";
        EXPECT_EQ(read_only(mounts.at(mount.point)), mount.read_only)
            << mount.point << ": " << mounts.at(mount.point).options;
    }
    EXPECT_THAT(mounts.at("/tmp").root, HasSubstr("systemd-private-")) << "/tmp is not private";

    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(pid, "Seccomp"), "2");
    EXPECT_EQ(status_field(pid, "CapBnd"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "Umask"), "0077");
    EXPECT_THAT(read_text("/proc/" + std::to_string(pid) + "/limits"),
                ::testing::ContainsRegex("Max open files +8192 +8192"));
    // Where a user namespace can cover /proc/kmsg, the unit does; elsewhere (a container) the
    // generator turns ProtectKernelLogs off, and nothing else.
    std::string expected_dropins = (dropin_dir() / "test-environment.conf").string();
    if (kernel_log_hidden_) {
        EXPECT_TRUE(mounts.contains("/proc/kmsg")) << "/proc/kmsg is not covered";
    } else {
        expected_dropins =
            generator_dropin("50-without-kernel-log.conf").string() + " " + expected_dropins;
        EXPECT_EQ(manager_->show("ProtectKernelLogs"), "no");
    }
    EXPECT_EQ(manager_->show("DropInPaths"), expected_dropins)
        << "the generator relaxed the unit more than this system needs";
}

TEST_F(UserUnitSandbox, PairsOverHttpsAndPrintsACloudJob) {
    PrivateCupsd cupsd;
    const fs::path front = cupsd.add_raw_queue("Front");
    TestCertificates certificates;
    ::chmod(certificates.ca_file().parent_path().c_str(), 0755);
    ::chmod(certificates.ca_file().c_str(), 0644);
    configure(
        {"CUPS_SERVER=" + reachable(cupsd), "SSL_CERT_FILE=" + certificates.ca_file().string()});
    start_manager();
    start_connector();
    if (HasFatalFailure()) return;
    post(CONNECTOR_PORT, "/select-printer", R"({"printer_name": "Front"})");

    {
        TlsPeer service(certificates,
                        R"({"success": true, "bridge_id": "bridge-tls", "token": "token-tls"})");
        const HttpReply paired =
            post(CONNECTOR_PORT, "/connect",
                 R"({"ticket": "T-1", "server_url": ")" + service.base_url() + R"("})");
        EXPECT_THAT(paired.body, HasSubstr(R"("paired": true)")) << diagnostics();
        EXPECT_THAT(service.transcript_once_it_has("connect-with-ticket"),
                    HasSubstr("POST /api/print-bridge/connect-with-ticket"));
        EXPECT_THAT(read_text(config_dir() / "config.json"), HasSubstr("token-tls"));
    }

    BridgeService service;
    service.answer_ticket(
        json::Object{{"success", true}, {"bridge_id", "bridge-1"}, {"token", "token-1"}});
    const HttpReply paired =
        post(CONNECTOR_PORT, "/connect",
             R"({"ticket": "T-2", "server_url": ")" + service.base_url() + R"("})");
    EXPECT_THAT(paired.body, HasSubstr(R"("paired": true)")) << diagnostics();

    const json::Value receipt = json::parse(
        R"({"shop_name": "Corner Shop", "bill_id": "B-7", "items": [{"name": "Tea", "qty": 2, "price": 15}], "total": 30})");
    service.add_job(json::Object{{"id", 7}, {"claim_token", "claim-7"}, {"receipt", receipt}});
    EXPECT_TRUE(cupsd.wait_for_output(front, 60s) == printing::escpos_receipt(receipt))
        << "the printed bytes differ";

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (service.requests_to("/api/print-bridge/jobs/7/complete").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    const auto reports = service.requests_to("/api/print-bridge/jobs/7/complete");
    ASSERT_EQ(reports.size(), 1u) << diagnostics();
    EXPECT_EQ(reports[0].body, R"({"claim_token": "claim-7", "success": true})");
}

// As on systems that refuse unprivileged user namespaces: without the generator's drop-in the
// unit would end at once with 217/USER, every time.
TEST_F(UserUnitSandbox, WithoutUserNamespacesTheGeneratorRelaxesTheUnitAndItStillPrints) {
    // The refusal is played by a user namespace whose limit of further ones is 0.
    const std::string unsettable =
        refusal(run({"unshare", "--user", "--map-root-user", "sh", "-c",
                     "echo 0 >/proc/sys/user/max_user_namespaces"}),
                "the test can't set user.max_user_namespaces in a user namespace here (a "
                "container keeps /proc/sys read-only; a chroot gets no user namespace)");
    if (!unsettable.empty()) GTEST_SKIP() << unsettable;
    PrivateCupsd cupsd;
    const fs::path front = cupsd.add_raw_queue("Front");
    configure({"CUPS_SERVER=" + reachable(cupsd)});
    start_manager(/*deny_user_namespaces=*/true);
    start_connector();
    if (HasFatalFailure()) return;

    EXPECT_THAT(manager_->show("DropInPaths"),
                HasSubstr(generator_dropin("50-without-user-namespace.conf").string()));
    EXPECT_EQ(manager_->show("PrivateUsers"), "no");
    const pid_t pid = main_pid();
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(pid, "Seccomp"), "2");

    post(CONNECTOR_PORT, "/select-printer", R"({"printer_name": "Front"})");
    const HttpReply printed = post(CONNECTOR_PORT, "/test-print", "");
    EXPECT_EQ(printed.body, R"({"success": true, "printer": "Front"})") << diagnostics();
    EXPECT_THAT(cupsd.wait_for_output(front), HasSubstr("Printer Test"));
    EXPECT_EQ(permissions(config_dir()), 0700u);
}

}  // namespace
}  // namespace quillbarrow::testing
