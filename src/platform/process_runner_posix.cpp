#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace quillbarrow::platform {
namespace {

// An errno value (or the error that a pthread or posix_spawn call returns) as a system_error.
[[noreturn]] void throw_error_number(const std::string& what, int error) {
    platform::throw_system_error(what, std::error_code(error, std::generic_category()));
}

// Keeps a descriptor clear of 0, 1 and 2, so that wiring up the child's standard streams can't
// overwrite it (a background process may have been started with those streams closed).
FileDescriptor above_standard_streams(FileDescriptor fd) {
    if (fd.get() > 2) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw_error_number("fcntl", errno);
    return FileDescriptor(moved);
}

void set_nonblocking(const FileDescriptor& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        throw_error_number("fcntl", errno);
    }
}

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// Both ends close on exec, so a child started by another thread at the same moment never holds
// one of our pipes open.
Pipe make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw_error_number("pipe", errno);
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    pipe.read_end = above_standard_streams(std::move(pipe.read_end));
    pipe.write_end = above_standard_streams(std::move(pipe.write_end));
    return pipe;
}

// Writing to a pipe whose reader has exited raises SIGPIPE in the writing thread. Blocking it
// in this thread alone, for the duration of one run, turns it into EPIPE without touching the
// process-wide disposition; a SIGPIPE that we raised is taken off the pending set before the
// old mask comes back.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        if (const int error = ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_mask_)) {
            throw_error_number("pthread_sigmask", error);
        }
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{};
            while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void note_raised() { raised_ = true; }
    const sigset_t& previous_mask() const { return previous_mask_; }

private:
    sigset_t sigpipe_{};
    sigset_t previous_mask_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (const int error = ::posix_spawn_file_actions_init(&actions_)) {
            throw_error_number("posix_spawn_file_actions_init", error);
        }
    }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    void dup2(const FileDescriptor& fd, int target) {
        check(::posix_spawn_file_actions_adddup2(&actions_, fd.get(), target));
    }
    // Closes every descriptor from `lowest` up in the child, including any that another part
    // of the process opened without close-on-exec.
    void close_from(int lowest) {
        check(::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    static void check(int error) {
        if (error) throw_error_number("posix_spawn_file_actions", error);
    }
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (const int error = ::posix_spawnattr_init(&attributes_)) {
            throw_error_number("posix_spawnattr_init", error);
        }
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // Own process group (so a time-out kills whatever the tool started), the caller's signal
    // mask without our SIGPIPE block, and SIGPIPE back at its default in case it is ignored here.
    void configure(const sigset_t& signal_mask) {
        sigset_t default_signals;
        sigemptyset(&default_signals);
        sigaddset(&default_signals, SIGPIPE);
        check(::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        check(::posix_spawnattr_setpgroup(&attributes_, 0));
        check(::posix_spawnattr_setsigmask(&attributes_, &signal_mask));
        check(::posix_spawnattr_setsigdefault(&attributes_, &default_signals));
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    static void check(int error) {
        if (error) throw_error_number("posix_spawnattr", error);
    }
    posix_spawnattr_t attributes_{};
};

// Owns a started child: unless it has been waited for, the destructor kills its process group
// and reaps it, so no path leaves a zombie or a stray process behind.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() {
        if (pid_ > 0) {
            kill();
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    void kill() const { ::kill(-pid_, SIGKILL); }

    // The wait status if the child has exited, without waiting.
    std::optional<int> poll_exit() {
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = ::waitpid(pid_, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == 0) return std::nullopt;
        const int error = errno;
        pid_ = -1;
        if (reaped < 0) throw_error_number("waitpid", error);
        return status;
    }

    // The wait status, once the child has exited.
    int wait_for_exit() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                const int error = errno;
                pid_ = -1;
                throw_error_number("waitpid", error);
            }
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// The NUL-terminated array of C strings that exec takes. A NUL inside an entry would silently
// cut it short and change what the tool is asked to do, so it is refused.
std::vector<char*> c_strings(const std::vector<std::string>& entries, const std::string& what) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (const auto& entry : entries) {
        if (entry.find('\0') != std::string::npos) {
            throw std::runtime_error(what + " contains a NUL byte");
        }
        pointers.push_back(const_cast<char*>(entry.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string describe(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count % 1000 != 0) return std::to_string(count) + " ms";
    const auto seconds = count / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

int poll_timeout(std::chrono::steady_clock::duration remaining) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::clamp<decltype(milliseconds)>(milliseconds, 0, INT_MAX));
}

// Reads what is there; closes the descriptor at end of file.
void read_available(FileDescriptor& fd, std::string& into) {
    std::array<char, 65536> buffer;
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0) {
        fd.close();
    } else if (errno != EAGAIN && errno != EINTR) {
        throw_error_number("read", errno);
    }
}

// The three pipes to a child's standard streams, each end close-on-exec.
struct ChildPipes {
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    Pipe errors = make_pipe();
};

// Starts `program` (looked up on PATH) with the pipes as its standard streams, in its own
// process group, and closes the child's ends here.
ChildProcess spawn(const std::string& program, const std::vector<char*>& argv, char** envp,
                   ChildPipes& pipes, const sigset_t& signal_mask) {
    SpawnFileActions actions;
    actions.dup2(pipes.input.read_end, STDIN_FILENO);
    actions.dup2(pipes.output.write_end, STDOUT_FILENO);
    actions.dup2(pipes.errors.write_end, STDERR_FILENO);
    actions.close_from(3);
    SpawnAttributes attributes;
    attributes.configure(signal_mask);

    pid_t pid = -1;
    if (const int error = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                         argv.data(), envp)) {
        if (error == ENOENT) throw ProcessStartError(program + " not found");
        throw ProcessStartError("cannot run " + program + ": " +
                                std::generic_category().message(error));
    }
    ChildProcess child(pid);
    pipes.input.read_end.close();
    pipes.output.write_end.close();
    pipes.errors.write_end.close();
    return child;
}

// When a run must be over, and what to say when it isn't.
struct Deadline {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds timeout;
    const std::string& program;

    std::chrono::steady_clock::duration remaining() const {
        return at - std::chrono::steady_clock::now();
    }

    // Kills and reaps the child, then throws ProcessTimeoutError, once the time is up.
    void check(ChildProcess& child) const {
        if (remaining() > std::chrono::steady_clock::duration::zero()) return;
        child.kill();
        child.wait_for_exit();
        throw ProcessTimeoutError(program + " timed out after " + describe(timeout));
    }
};

// Writes what the pipe takes of the rest of `data`; closes the pipe once all is written, or
// when the tool has stopped reading.
void write_available(FileDescriptor& fd, std::string_view data, std::size_t& written,
                     SigpipeBlock& sigpipe) {
    const auto rest = data.substr(written);
    const ssize_t sent = ::write(fd.get(), rest.data(), rest.size());
    if (sent >= 0) {
        written += static_cast<std::size_t>(sent);
        if (written == data.size()) fd.close();
    } else if (errno == EPIPE) {
        // The tool stopped reading; its exit status and messages tell the rest.
        sigpipe.note_raised();
        fd.close();
    } else if (errno != EAGAIN && errno != EINTR) {
        throw_error_number("write", errno);
    }
}

// Feeds the child its input and collects both outputs until all three pipes are closed.
void exchange_streams(ChildProcess& child, ChildPipes& pipes, std::string_view standard_input,
                      const Deadline& deadline, SigpipeBlock& sigpipe, ProcessResult& result) {
    FileDescriptor& to_child = pipes.input.write_end;
    FileDescriptor& from_output = pipes.output.read_end;
    FileDescriptor& from_errors = pipes.errors.read_end;
    set_nonblocking(to_child);
    set_nonblocking(from_output);
    set_nonblocking(from_errors);
    if (standard_input.empty()) to_child.close();

    std::size_t written = 0;
    while (to_child.is_open() || from_output.is_open() || from_errors.is_open()) {
        deadline.check(child);

        std::array<pollfd, 3> watched{};
        std::array<FileDescriptor*, 3> owners{};
        nfds_t count = 0;
        const auto watch = [&](FileDescriptor& fd, short events) {
            if (!fd.is_open()) return;
            watched[count] = pollfd{fd.get(), events, 0};
            owners[count] = &fd;
            ++count;
        };
        watch(to_child, POLLOUT);
        watch(from_output, POLLIN);
        watch(from_errors, POLLIN);

        if (::poll(watched.data(), count, poll_timeout(deadline.remaining())) < 0) {
            if (errno == EINTR) continue;
            throw_error_number("poll", errno);
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (watched[index].revents == 0) continue;
            FileDescriptor& fd = *owners[index];
            if (&fd == &to_child) {
                write_available(fd, standard_input, written, sigpipe);
            } else {
                read_available(
                    fd, &fd == &from_output ? result.standard_output : result.standard_error);
            }
        }
    }
}

// The child's wait status. Both outputs are closed; the tool normally exits at the same
// moment, but one that closed them early and lingers still gets no more than its time-out.
int wait_for_exit(ChildProcess& child, const Deadline& deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (const std::optional<int> status = child.poll_exit()) return *status;
        deadline.check(child);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline.remaining()));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

Environment current_environment() {
    Environment entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

ProcessResult run_process(const std::vector<std::string>& arguments,
                          std::string_view standard_input, std::chrono::milliseconds timeout,
                          const std::optional<Environment>& environment) {
    if (arguments.empty()) throw std::invalid_argument("run_process: no program given");
    const std::string& program = arguments.front();
    const std::vector<char*> argv = c_strings(arguments, "argument for " + program);
    std::vector<char*> envp;
    if (environment) envp = c_strings(*environment, "environment entry for " + program);

    const Deadline deadline{std::chrono::steady_clock::now() + timeout, timeout, program};
    SigpipeBlock sigpipe;
    ChildPipes pipes;
    ChildProcess child =
        spawn(program, argv, environment ? envp.data() : environ, pipes, sigpipe.previous_mask());

    ProcessResult result;
    exchange_streams(child, pipes, standard_input, deadline, sigpipe, result);
    const int status = wait_for_exit(child, deadline);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace quillbarrow::platform
