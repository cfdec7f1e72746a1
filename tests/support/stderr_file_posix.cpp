#include <unistd.h>

#include <cstdio>

#include "support/stderr_file.hpp"

namespace quillbarrow::testing {

int descriptor_of(std::FILE* file) {
    return ::fileno(file);
}

int duplicate_descriptor(int descriptor) {
    return ::dup(descriptor);
}

void replace_descriptor(int from, int to) {
    ::dup2(from, to);
}

void close_descriptor(int descriptor) {
    ::close(descriptor);
}

}  // namespace quillbarrow::testing
