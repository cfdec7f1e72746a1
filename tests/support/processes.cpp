#include "support/processes.hpp"

#include <thread>

namespace quillbarrow::testing {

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
