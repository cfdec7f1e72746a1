#pragma once

// Checks on child processes and byte patterns shared by the process and printing tests.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quillbarrow::testing {

// True while this process has a child, running or not yet reaped.
bool has_child_processes();

// The threads of a process (this one by default), from /proc.
std::size_t thread_count(pid_t pid = 0);

// This process's threads once a first thread has come and gone, so that the helper threads a
// sanitizer's runtime starts with it are already counted.
std::size_t settled_thread_count();

// `size` bytes cycling through every byte value, in an order that isn't a plain repeat.
std::string every_byte_value(std::size_t size);

}  // namespace quillbarrow::testing
