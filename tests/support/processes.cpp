#include "support/processes.hpp"

#include <sys/wait.h>

#include <cerrno>

namespace quillbarrow::testing {

bool has_child_processes() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

std::string every_byte_value(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
}

}  // namespace quillbarrow::testing
