#pragma once

// The few calls on the log file that EventLog's rule for whole lines needs, one implementation
// per platform (log_file_posix.cpp, log_file_windows.cpp). Every failure throws
// std::system_error with the system's text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quillbarrow::monitor {

class LogFile {
public:
    // Opens `path` for reading and appending, creating it when missing. On POSIX systems it is
    // made readable and writable by its owner alone, and anything but a regular file there is
    // refused, so a FIFO in its place can't hold the log up.
    explicit LogFile(const std::filesystem::path& path);
    ~LogFile();
    LogFile(LogFile&& other) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    LogFile& operator=(LogFile&&) = delete;

    std::uint64_t size() const;
    // The byte at `offset`, which lies before the end.
    char byte_at(std::uint64_t offset) const;
    // Writes `bytes` at the end in one call and gives how many the system took: fewer than all
    // on a full disk. Throws when it took none.
    std::size_t append(std::string_view bytes);
    // Cuts the file back to its first `size` bytes.
    void truncate(std::uint64_t size);

private:
    std::intptr_t handle_;  // a descriptor, or a Windows HANDLE
};

}  // namespace quillbarrow::monitor
