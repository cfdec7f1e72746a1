#include <io.h>

#include <cstdio>

#include "support/stderr_file.hpp"

namespace quillbarrow::testing {

int descriptor_of(std::FILE* file) {
    return ::_fileno(file);
}

int duplicate_descriptor(int descriptor) {
    return ::_dup(descriptor);
}

void replace_descriptor(int from, int to) {
    ::_dup2(from, to);
}

void close_descriptor(int descriptor) {
    ::_close(descriptor);
}

}  // namespace quillbarrow::testing
