#pragma once

// Standard error redirected into a file for as long as the object lives, readable at any time
// (the descriptor itself is redirected, so the C library's writes and the server's land there).

#include <cstdio>
#include <string>

#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

class StderrFile {
public:
    StderrFile();
    ~StderrFile();
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    // Everything written to standard error since construction.
    std::string text() const;

private:
    TempDir directory_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;  // the original standard error
};

// The descriptor calls that differ between platforms.
int descriptor_of(std::FILE* file);
int duplicate_descriptor(int descriptor);
void replace_descriptor(int from, int to);
void close_descriptor(int descriptor);

}  // namespace quillbarrow::testing
