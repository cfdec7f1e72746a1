#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "stop_request.hpp"

namespace quillbarrow {
namespace {

// The write end of the listening StopRequest's pipe, for the signal handler; -1 when none.
std::atomic<int> stop_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

// Only async-signal-safe calls: one byte into a non-blocking pipe. A full pipe already holds
// a request, so a failed write loses nothing.
extern "C" void on_stop_signal(int) {
    const int saved_errno = errno;
    const int fd = stop_pipe.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

[[noreturn]] void throw_errno(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

}  // namespace

// The self-pipe: the handler writes, wait() reads. Both ends are closed on exec, so the
// programs that printing runs don't inherit them.
struct StopRequest::State {
    int read_fd = -1;
    int write_fd = -1;
    struct sigaction old_interrupt {};
    struct sigaction old_terminate {};
    bool interrupt_installed = false;
    bool terminate_installed = false;

    ~State() {
        if (terminate_installed) ::sigaction(SIGTERM, &old_terminate, nullptr);
        if (interrupt_installed) ::sigaction(SIGINT, &old_interrupt, nullptr);
        if (write_fd >= 0) {
            stop_pipe.store(-1);
            ::close(write_fd);
        }
        if (read_fd >= 0) ::close(read_fd);
    }
};

StopRequest::StopRequest(std::string_view) : state_(std::make_unique<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    state_->read_fd = fds[0];
    state_->write_fd = fds[1];
    if (::fcntl(state_->write_fd, F_SETFL, O_NONBLOCK) != 0) throw_errno("fcntl");

    int none = -1;
    if (!stop_pipe.compare_exchange_strong(none, state_->write_fd)) {
        state_->write_fd = -1;  // belongs to nobody else, but must not reset the other's pipe
        ::close(fds[1]);
        throw std::logic_error("a stop request is already listening");
    }

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &state_->old_interrupt) != 0) throw_errno("sigaction");
    state_->interrupt_installed = true;
    if (::sigaction(SIGTERM, &action, &state_->old_terminate) != 0) throw_errno("sigaction");
    state_->terminate_installed = true;
}

StopRequest::~StopRequest() = default;

void StopRequest::wait() {
    // Each wait is bounded: where the handler's run is put off until the interrupted call
    // returns (as under ThreadSanitizer), a signal that lands on this thread would otherwise
    // wait for a byte that only it can write. Elsewhere the signal ends the wait at once.
    constexpr int CHECK_EVERY_MS = 1000;
    pollfd entry{state_->read_fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, CHECK_EVERY_MS);
        if (ready < 0 && errno != EINTR) throw_errno("poll");
        if (ready <= 0) continue;
        char byte;
        const ssize_t count = ::read(state_->read_fd, &byte, 1);
        if (count == 1) return;
        if (count < 0 && errno == EINTR) continue;
        throw_errno("read");
    }
}

void StopRequest::request() {
    on_stop_signal(0);
}

}  // namespace quillbarrow
