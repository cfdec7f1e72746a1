#include "broken_pipes.hpp"

namespace quillbarrow {

// A write to a pipe without a reader fails with ERROR_NO_DATA; nothing ends the process.
void ignore_broken_pipes() {}

}  // namespace quillbarrow
