#include <sys/wait.h>

#include <cerrno>

#include "support/processes.hpp"

namespace quillbarrow::testing {

bool has_child_processes() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

}  // namespace quillbarrow::testing
