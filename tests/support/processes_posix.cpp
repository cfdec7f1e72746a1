#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

#include "support/processes.hpp"

namespace quillbarrow::testing {

bool has_child_processes() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

std::size_t thread_count() {
    std::error_code ignored;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task", ignored),
                      std::filesystem::directory_iterator()));
}

}  // namespace quillbarrow::testing
