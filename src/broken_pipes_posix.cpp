#include <signal.h>

#include "broken_pipes.hpp"

namespace quillbarrow {

void ignore_broken_pipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // Refused only for a signal number that doesn't exist.
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace quillbarrow
