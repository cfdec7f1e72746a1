#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "monitor/log_file.hpp"
#include "platform/system_error.hpp"

namespace quillbarrow::monitor {
namespace {

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

LogFile::LogFile(const std::filesystem::path& path) : handle_(-1) {
    // O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) platform::throw_last_system_error("Cannot open the log file");
    handle_ = fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0) platform::throw_last_system_error("fstat");
    if (!S_ISREG(status.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "The log file is not a regular file");
    }
    // An existing file keeps its mode otherwise, and the umask may have narrowed a new one.
    if (::fchmod(fd, 0600) != 0) platform::throw_last_system_error("fchmod");
}

LogFile::~LogFile() {
    if (handle_ >= 0) ::close(descriptor(handle_));
}

LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

std::uint64_t LogFile::size() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0) platform::throw_last_system_error("fstat");
    return static_cast<std::uint64_t>(status.st_size);
}

char LogFile::byte_at(std::uint64_t offset) const {
    char byte = 0;
    for (;;) {
        const ssize_t count = ::pread(descriptor(handle_), &byte, 1, static_cast<off_t>(offset));
        if (count == 1) return byte;
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) throw std::system_error(std::make_error_code(std::errc::io_error), "pread");
        platform::throw_last_system_error("pread");
    }
}

std::size_t LogFile::append(std::string_view bytes) {
    for (;;) {
        const ssize_t written = ::write(descriptor(handle_), bytes.data(), bytes.size());
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno != EINTR) platform::throw_last_system_error("write");
    }
}

void LogFile::truncate(std::uint64_t size) {
    while (::ftruncate(descriptor(handle_), static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) platform::throw_last_system_error("ftruncate");
    }
}

}  // namespace quillbarrow::monitor
