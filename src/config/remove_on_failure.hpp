#pragma once

#include <filesystem>
#include <system_error>

namespace quillbarrow::config::storage {

// Removes a half-written file on scope exit unless released, so a failed save leaves no twin.
class RemoveOnFailure {
public:
    explicit RemoveOnFailure(const std::filesystem::path& path) : path_(path) {}
    ~RemoveOnFailure() {
        if (!armed_) return;
        std::error_code ignored;  // the save's own failure is the one reported
        std::filesystem::remove(path_, ignored);
    }
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;

    void release() { armed_ = false; }

private:
    const std::filesystem::path& path_;
    bool armed_ = true;
};

}  // namespace quillbarrow::config::storage
