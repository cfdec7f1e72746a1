#include "support/stderr_file.hpp"

#include <stdexcept>

namespace quillbarrow::testing {

StderrFile::StderrFile() {
    file_ = std::fopen((directory_ / "stderr.txt").string().c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot open a file for standard error");
    std::fflush(stderr);
    saved_ = duplicate_descriptor(2);
    replace_descriptor(descriptor_of(file_), 2);
}

StderrFile::~StderrFile() {
    std::fflush(stderr);
    replace_descriptor(saved_, 2);
    close_descriptor(saved_);
    std::fclose(file_);
}

std::string StderrFile::text() const {
    std::fflush(stderr);
    return read_file(directory_ / "stderr.txt");
}

}  // namespace quillbarrow::testing
