#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "platform/system_error.hpp"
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

}  // namespace

// The self-pipe: the handler writes, wait() reads. Both ends are closed on exec, so the
// programs that printing runs don't inherit them.
struct StopRequest::State {
    platform::FileDescriptor read_end;
    platform::FileDescriptor write_end;  // published in stop_pipe while this one listens
    bool publishes_write_end = false;
    struct sigaction old_interrupt {};
    struct sigaction old_terminate {};
    bool interrupt_installed = false;
    bool terminate_installed = false;

    ~State() {
        if (terminate_installed) ::sigaction(SIGTERM, &old_terminate, nullptr);
        if (interrupt_installed) ::sigaction(SIGINT, &old_interrupt, nullptr);
        if (publishes_write_end) stop_pipe.store(-1);
    }
};

StopRequest::StopRequest(std::string_view) : state_(std::make_unique<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) platform::throw_last_system_error("pipe2");
    state_->read_end = platform::FileDescriptor(fds[0]);
    state_->write_end = platform::FileDescriptor(fds[1]);
    if (::fcntl(state_->write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
        platform::throw_last_system_error("fcntl");
    }

    int none = -1;
    if (!stop_pipe.compare_exchange_strong(none, state_->write_end.get())) {
        throw std::logic_error("a stop request is already listening");
    }
    state_->publishes_write_end = true;

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &state_->old_interrupt) != 0) {
        platform::throw_last_system_error("sigaction");
    }
    state_->interrupt_installed = true;
    if (::sigaction(SIGTERM, &action, &state_->old_terminate) != 0) {
        platform::throw_last_system_error("sigaction");
    }
    state_->terminate_installed = true;
}

StopRequest::~StopRequest() = default;

void StopRequest::wait() {
    // The handler's byte ends the wait, on whichever thread the signal lands, so an idle
    // connector's main thread never wakes. Under ThreadSanitizer the handler's run is put off
    // until the interrupted call returns: a signal that lands on this thread would then wait
    // for a byte that only it can write, so there each wait is bounded.
#if defined(__SANITIZE_THREAD__)
    constexpr int CHECK_EVERY_MS = 1000;
#else
    constexpr int CHECK_EVERY_MS = -1;
#endif
    pollfd entry{state_->read_end.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, CHECK_EVERY_MS);
        if (ready < 0 && errno != EINTR) platform::throw_last_system_error("poll");
        if (ready <= 0) continue;
        char byte;
        const ssize_t count = ::read(state_->read_end.get(), &byte, 1);
        if (count == 1) return;
        if (count < 0 && errno == EINTR) continue;
        platform::throw_last_system_error("read");
    }
}

void StopRequest::request() {
    on_stop_signal(0);
}

}  // namespace quillbarrow
