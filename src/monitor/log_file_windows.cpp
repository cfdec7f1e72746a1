#include <windows.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "monitor/log_file.hpp"
#include "platform/system_error.hpp"

namespace quillbarrow::monitor {
namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

void seek(std::intptr_t handle, std::int64_t offset, DWORD from) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(as_handle(handle), distance, nullptr, from)) {
        platform::throw_last_system_error("SetFilePointerEx");
    }
}

}  // namespace

LogFile::LogFile(const std::filesystem::path& path) : handle_(-1) {
    // Shared for deleting too, so that a reader holding the file open never stops the rotation
    // renaming it.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        platform::throw_last_system_error("Cannot open the log file");
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

LogFile::~LogFile() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

std::uint64_t LogFile::size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(as_handle(handle_), &size)) {
        platform::throw_last_system_error("GetFileSizeEx");
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

char LogFile::byte_at(std::uint64_t offset) const {
    seek(handle_, static_cast<std::int64_t>(offset), FILE_BEGIN);
    char byte = 0;
    DWORD count = 0;
    if (!::ReadFile(as_handle(handle_), &byte, 1, &count, nullptr)) {
        platform::throw_last_system_error("ReadFile");
    }
    if (count != 1) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "ReadFile");
    }
    return byte;
}

std::size_t LogFile::append(std::string_view bytes) {
    seek(handle_, 0, FILE_END);
    DWORD written = 0;
    // Lines are a few kilobytes at most, far below what one call takes.
    if (!::WriteFile(as_handle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
        written == 0) {
        platform::throw_last_system_error("WriteFile");
    }
    return written;
}

void LogFile::truncate(std::uint64_t size) {
    seek(handle_, static_cast<std::int64_t>(size), FILE_BEGIN);
    if (!::SetEndOfFile(as_handle(handle_))) platform::throw_last_system_error("SetEndOfFile");
}

}  // namespace quillbarrow::monitor
