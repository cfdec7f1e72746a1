#pragma once

// Checks on child processes and byte patterns shared by the process and printing tests.

#include <cstddef>
#include <string>

namespace quillbarrow::testing {

// True while this process has a child, running or not yet reaped. POSIX only.
bool has_child_processes();

// `size` bytes cycling through every byte value, in an order that isn't a plain repeat.
std::string every_byte_value(std::size_t size);

}  // namespace quillbarrow::testing
