#pragma once

// Checks on child processes and threads, this process's descriptor limit, and byte patterns
// shared by the process and printing tests.

#include <cstddef>
#include <string>

namespace quillbarrow::testing {

// True while this process has a child, running or not yet reaped. POSIX only.
bool has_child_processes();

// Raises this process's own soft descriptor limit to `wanted`; false when the hard limit is
// lower. POSIX only.
bool allow_descriptors(std::size_t wanted);

// This process's threads, as the system counts them.
std::size_t thread_count();

// This process's threads once a first thread has come and gone, so that the helper threads a
// sanitizer's runtime starts with it are already counted.
std::size_t settled_thread_count();

// `size` bytes cycling through every byte value, in an order that isn't a plain repeat.
std::string every_byte_value(std::size_t size);

}  // namespace quillbarrow::testing
