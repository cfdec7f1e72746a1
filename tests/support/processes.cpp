#include "support/processes.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <thread>

namespace quillbarrow::testing {

bool has_child_processes() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

std::size_t thread_count(pid_t pid) {
    const std::filesystem::path tasks =
        pid == 0 ? std::string("/proc/self/task") : "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(tasks, ignored),
                      std::filesystem::directory_iterator()));
}

std::size_t settled_thread_count() {
    std::thread([] {}).join();
    return thread_count();
}

std::string every_byte_value(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
}

}  // namespace quillbarrow::testing
